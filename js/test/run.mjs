// SPDX-License-Identifier: MIT
// Runs the npm package's tests on the package as its users get it: the packed tarball is
// installed without network into a new project, the test files are copied there and
// `node --test` runs them, so that they import 'tracmeld' as any project does.
//
//   node js/test/run.mjs --tarball PATH/tracmeld-X.Y.Z.tgz --tracmeld PATH/TO/tracmeld
//                        --version X.Y.Z
//
// Exits 77 (skipped) where the tarball cannot be made here: no emcc or no npm.
import { spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, statSync,
         writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, delimiter, dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const SKIPPED = 77;
const HERE = dirname(fileURLToPath(import.meta.url));
const ROOT = resolve(HERE, '../..');

function argument(name) {
    const at = process.argv.indexOf(name);
    if (at === -1 || at + 1 >= process.argv.length) {
        console.error('usage: node run.mjs --tarball FILE.tgz --tracmeld PATH --version X.Y.Z');
        process.exit(2);
    }
    return process.argv[at + 1];
}

function onPath(program) {
    return (process.env.PATH || '').split(delimiter)
        .some((folder) => folder !== '' && existsSync(join(folder, program)));
}

// The files the tarball is made from; a tarball older than any of them is stale.
function newestSourceTime() {
    const files = [];
    for (const folder of ['js', 'js/src', 'api', 'convert', 'midifile', 'include/tracmeld']) {
        for (const name of readdirSync(join(ROOT, folder))) {
            const path = join(ROOT, folder, name);
            if (statSync(path).isFile() && (folder !== 'js' || /\.(js|ts|md|in)$/.test(name))) {
                files.push(path);
            }
        }
    }
    return Math.max(...files.map((file) => statSync(file).mtimeMs));
}

const tarball = resolve(argument('--tarball'));
const tracmeld = resolve(argument('--tracmeld'));
const version = argument('--version');
if (!onPath('npm')) {
    console.log('SKIPPED: no npm on the PATH (Debian package npm)');
    process.exit(SKIPPED);
}
if (!existsSync(tarball)) {
    if (!onPath('emcc')) {
        console.log('SKIPPED: no emcc on the PATH, so the package cannot be built ' +
                    '(Debian package emscripten)');
        process.exit(SKIPPED);
    }
    console.error(`${tarball} is missing: run web/build.sh first`);
    process.exit(1);
}
if (statSync(tarball).mtimeMs < newestSourceTime()) {
    console.error(`${tarball} is older than its sources: run web/build.sh`);
    process.exit(1);
}

const project = mkdtempSync(join(tmpdir(), 'tracmeld-npm-'));
let status = 1;
try {
    writeFileSync(join(project, 'package.json'), JSON.stringify(
        { name: 'tracmeld-user', version: '1.0.0', private: true, type: 'module' }, null, 2));
    copyFileSync(tarball, join(project, basename(tarball)));
    const install = spawnSync('npm', ['install', '--offline', '--no-audit', '--no-fund',
                                      `./${basename(tarball)}`], {
        cwd: project,
        stdio: 'inherit',
        // A cache of its own: nothing from an earlier install can stand in for the tarball.
        env: { ...process.env, npm_config_cache: join(project, '.npm-cache') },
    });
    if (install.status !== 0) {
        throw new Error(`npm install of ${basename(tarball)} ended with ${install.status}`);
    }
    mkdirSync(join(project, 'test'));
    const tests = [];
    for (const name of readdirSync(HERE)) {
        if (name.endsWith('.mjs') && name !== 'run.mjs') {
            copyFileSync(join(HERE, name), join(project, 'test', name));
            if (name.endsWith('.test.mjs')) {
                tests.push(join('test', name));
            }
        }
    }
    // Two test files at a time, as the test's two processors in CTest.
    const run = spawnSync(process.execPath, ['--test', '--test-concurrency=2', ...tests.sort()], {
        cwd: project,
        stdio: 'inherit',
        env: {
            ...process.env,
            TRACMELD_BINARY: tracmeld,
            TRACMELD_ROOT: ROOT,
            TRACMELD_VERSION: version,
        },
    });
    status = run.status ?? 1;
} finally {
    rmSync(project, { recursive: true, force: true });
}
process.exit(status);
