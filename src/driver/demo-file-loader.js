// A downloaded demo's engine, unpacked where it stands: its JavaScript and WebAssembly are in the
// file, deflated and in base64, and the browser inflates them. Nothing is fetched.
// SPDX-License-Identifier: MIT
(function () {
  'use strict';
  function inflate(id) {
    var packed = atob(document.getElementById(id).textContent);
    var bytes = new Uint8Array(packed.length);
    for (var i = 0; i < packed.length; i++) bytes[i] = packed.charCodeAt(i);
    return new Response(new Blob([bytes]).stream().pipeThrough(new DecompressionStream('deflate-raw'))).arrayBuffer();
  }
  if (typeof DecompressionStream !== 'function')
    return fail('This browser cannot unpack the demo\'s program (it has no DecompressionStream).');
  Promise.all([inflate('engineWasm'), inflate('engineJs')]).then(function (parts) {
    Module.wasmBinary = parts[0];
    var script = document.createElement('script');
    script.textContent = new TextDecoder().decode(parts[1]);
    document.body.appendChild(script);
  }, function () {
    fail('The demo\'s program in this file is damaged.');
  });
})();
