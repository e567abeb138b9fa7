// SPDX-License-Identifier: MIT
// tracmeld for Node.js: tracmeld.wasm is read from beside this file.
import { readFile } from 'node:fs/promises';

import { makeConverter } from './converter.js';

export { ConversionError, RefusedError } from './converter.js';

async function compile() {
    return WebAssembly.compile(await readFile(new URL('./tracmeld.wasm', import.meta.url)));
}

export const { convert, load, heapStatistics } = makeConverter(compile);
