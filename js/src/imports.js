// SPDX-License-Identifier: MIT
// What converter.js hands the module besides its exports, named here so that emscripten
// links the module against it: progress(output_bytes), called while a merge runs.
mergeInto(LibraryManager.library, {
    progress: function () {},
});
