// SPDX-License-Identifier: MIT
// tracmeld for browsers, Web Workers and bundlers: tracmeld.wasm is fetched from beside
// this file.
import { makeConverter } from './converter.js';

export { ConversionError, RefusedError } from './converter.js';

const WASM_URL = new URL('./tracmeld.wasm', import.meta.url);

async function compile() {
    const response = await fetch(WASM_URL);
    if (!response.ok) {
        throw new Error(`tracmeld: ${WASM_URL} could not be loaded (HTTP ${response.status})`);
    }
    // Streaming compilation needs the server to name the type; otherwise the bytes first.
    const type = response.headers.get('Content-Type') ?? '';
    if (typeof WebAssembly.compileStreaming === 'function' && type.startsWith('application/wasm')) {
        return WebAssembly.compileStreaming(response);
    }
    return WebAssembly.compile(await response.arrayBuffer());
}

export const { convert, load, heapStatistics } = makeConverter(compile);
