# Sourced by the flash tests, not run: one timeline captured in both modes, losslessly at 30 fps.
# SPDX-License-Identifier: MIT

# captureBothModes CAPTURE PREFIX [CAPTURE OPTIONS...]: PREFIX-plain.mkv and PREFIX-fewer.mkv (their
# stderr in PREFIX-MODE.err), the two captures side by side, each drawing on one thread: llvmpipe's
# second thread gains less than a second capture does. Returns 1, having printed why, when one failed.
captureBothModes() {
    local capture=$1 prefix=$2 mode option pid
    shift 2
    for mode in plain fewer; do
        option=""
        [ "$mode" = fewer ] && option=--reduce-flashes
        LP_NUM_THREADS=1 "$capture" --xvfb --quiet --fps 30 --crf 0 $option "$@" \
            --output "$prefix-$mode.mkv" 2>"$prefix-$mode.err" &
        eval "${mode}Capture=\$!"
    done
    captureFailed=0
    for mode in plain fewer; do
        eval "pid=\$${mode}Capture"
        if ! wait "$pid"; then
            cat "$prefix-$mode.err"
            echo "FAIL: $(basename "$prefix"): the $mode capture did not finish"
            captureFailed=1
        fi
    done
    return $captureFailed
}
