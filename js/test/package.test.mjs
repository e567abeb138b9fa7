// SPDX-License-Identifier: MIT
// The installed package: what npm put into node_modules, its package.json, the version
// from the CMake project, the declarations and the README's Node.js example.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { test } from 'node:test';

import * as tracmeld from 'tracmeld';

import { OPTION_SETS, VERSION, generated, runTool } from './support.mjs';

const require = createRequire(import.meta.url);
const installed = dirname(require.resolve('tracmeld/package.json'));
const manifest = JSON.parse(readFileSync(join(installed, 'package.json'), 'utf8'));

test('the package holds its module, its JavaScript, declarations, README and license only',
     () => {
    assert.deepEqual(readdirSync(installed).sort(), [
        'LICENSE', 'README.md', 'converter.js', 'index.d.ts', 'index.js', 'node.js',
        'package.json', 'tracmeld.wasm',
    ]);
    assert.match(readFileSync(join(installed, 'LICENSE'), 'utf8'), /^MIT License/);
});

test('package.json: the project\'s version, module entries, types, files, engines', async () => {
    assert.equal(manifest.name, 'tracmeld');
    assert.equal(manifest.version, VERSION);
    assert.equal(await tracmeld.load(), VERSION, 'the library in the module has the same version');
    assert.equal(manifest.type, 'module');
    assert.deepEqual(manifest.exports['.'],
                     { types: './index.d.ts', node: './node.js', default: './index.js' });
    assert.equal(manifest.types, './index.d.ts');
    assert.equal(manifest.license, 'MIT');
    // Written only where the build was given the project's repository.
    if (manifest.repository !== undefined) {
        assert.match(manifest.repository.url, /^git\+https:\/\//);
    }
    assert.equal(manifest.engines.node, '>=20');
    assert.equal(manifest.dependencies, undefined, 'no runtime dependencies');
    assert.ok(Number(process.versions.node.split('.')[0]) >= 20);
});

test('every export is declared in index.d.ts, and nothing else', () => {
    const declarations = readFileSync(join(installed, 'index.d.ts'), 'utf8');
    const declared = [...declarations.matchAll(/^export (?:function|class|const) (\w+)/gm)]
        .map((match) => match[1]);
    assert.deepEqual(declared.sort(), Object.keys(tracmeld).sort());
});

test('the README\'s Node.js example converts a file as the tool does', () => {
    const readme = readFileSync(join(installed, 'README.md'), 'utf8');
    const example = /## Node\.js\n[^]*?```js\n([^]*?)```/.exec(readme)[1];
    const project = process.cwd();
    const song = generated(5, 300, 2);
    writeFileSync(join(project, 'song.mid'), song);
    writeFileSync(join(project, 'example.mjs'), example);
    const run = spawnSync(process.execPath, ['example.mjs'], { cwd: project, encoding: 'utf8' });
    assert.equal(run.status, 0, run.stderr);
    assert.match(run.stdout, /^merged: \d+ events, \d+ bytes\n$/);
    const expected = runTool(song, OPTION_SETS[1].flag).output;
    assert.ok(readFileSync(join(project, 'song-format0.mid')).equals(expected));
});
