// What the WebAssembly module calls in the page (bindings.cpp): each hands
// bytes in the module's memory to the handler the page set in Module.mtx.
mergeInto(LibraryManager.library, {
  mtx_web_text: function (bytes, size) { Module.mtx.text(HEAPU8.subarray(bytes, bytes + size)); },
  mtx_web_diagnostic: function (kind, text, size, line, byte) {
    Module.mtx.diagnostic(kind, HEAPU8.subarray(text, text + size), line, byte);
  },
  mtx_web_file: function (bytes, size) { Module.mtx.file(HEAPU8.subarray(bytes, bytes + size)); },
  mtx_web_header: function (format, division, tracks) { Module.mtx.header(format, division, tracks); },
  mtx_web_notes: function (rows, count) { Module.mtx.notes(HEAPF64.subarray(rows >> 3, (rows >> 3) + count * 8), count); },
  mtx_web_meters: function (rows, count) { Module.mtx.meters(HEAPF64.subarray(rows >> 3, (rows >> 3) + count * 3), count); },
  mtx_web_text_event: function (track, type, bytes, size) {
    Module.mtx.textEvent(track, type, HEAPU8.subarray(bytes, bytes + size));
  },
});
