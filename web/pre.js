// The module is inside the page as a data: URL. Left to itself the runtime
// would fetch it, which the page's Content-Security-Policy forbids (it makes
// no request at all): decode it here instead.
Module['instantiateWasm'] = function (imports, done) {
  WebAssembly.instantiate(getBinary(wasmBinaryFile), imports).then(function (r) {
    done(r['instance'], r['module']);
  });
  return {};
};
