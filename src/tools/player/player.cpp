// The player's controller side on the main thread: commands to the session's worker, reloads of a saved song, its messages.
// SPDX-License-Identifier: MIT
#include "player.h"

#include "songlint.h"
#include "tracklist.h"

#include <cstdio>

// The song's likely mistakes, which it plays nonetheless.
void Player::sayWarnings(const std::vector<SongWarning>& warnings)
{
    for (const SongWarning& warning : warnings)
        say(formatSongWarning(options.songPath, warning));
}

void Player::say(const std::string& message)
{
    messages.push_back(message);
    if (messages.size() > 200)
        messages.erase(messages.begin());
    if (!ui)
        std::fprintf(stderr, "kusolvanta-play: %s\n", message.c_str());
}

int32_t Player::rowLength() const
{
    return snap.status.rowLength > 0 ? snap.status.rowLength : 1;
}

int32_t Player::playingRow() const
{
    return snap.heard.row;
}

void Player::applyMute()
{
    requestMute(*controller, silencedTracks(muted, solo));
}

void Player::jumpTo(int32_t row)
{
    jumpTarget = row < 0 ? 0 : row;
    jumpCommand = requestJump(*controller, jumpTarget);
}

void Player::setLoop(int32_t first, int32_t end)
{
    loopStart = first;
    loopEnd = end;
    requestLoop(*controller, first, first >= 0 ? end : -1);
}

void Player::reload(const std::string& text)
{
    pendingText = text;
    sent++;
    submitText(*controller, text);
}

void Player::requestReload()
{
    std::string fresh, error;
    if (!readText(options.songPath, fresh, error)) {
        say("cannot read " + options.songPath + ": " + error + "; the song as it was keeps playing");
        return;
    }
    reload(fresh);
}

// Everything the main thread does between two looks at the keys.
void Player::step()
{
    const uint64_t answered = snap.answers;
    snap = takeSnapshot(*controller);
    peakSinceView = std::max(peakSinceView, snap.peak);
    if (snap.answers != answered && snap.answers == sent) {
        // What was said about an older text is stale: the new text's messages replace it.
        messages.clear();
        messageScroll = 0;
        // A refused text's parse stopped at the refusal: the lint reads all of it again.
        const std::vector<SongWarning> warnings = snap.reports ? lintReports(*snap.reports) : lintSong(pendingText);
        sayWarnings(warnings);
        if (!snap.refusal.empty())
            say(options.songPath + ": " + snap.refusal + refusalHint(warnings, snap.refusal) +
                "; the song as it was keeps playing");
    }
    for (const SessionEvent& e : snap.turns)
        if (e.version != heard && e.kind != SessionEventKind::waiting && e.kind != SessionEventKind::end) {
            heard = e.version;
            say("reloaded " + options.songPath + "; it took over at row " + std::to_string(e.row) + " (frame " +
                std::to_string(e.frame) + ")");
        }
    if (jumpTarget >= 0 && jumpHeard(snap, jumpCommand))
        jumpTarget = -1;
    std::string text, error;
    if (options.watch && fileSaved(watcher, text, error)) {
        if (!error.empty())
            say("cannot read " + options.songPath + ": " + error + "; the song as it was keeps playing");
        else
            reload(text);
    }
    if (options.watch && fileGone(watcher))
        say(options.songPath + " is gone (deleted or moved away); the version read last keeps playing");
}
