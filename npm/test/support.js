'use strict';
// What the npm checks share: fresh projects with the tarballs installed
// offline, and programs run under wine with their whole exit code. The
// inputs come from tests/check_npm_packages.sh, which makes them.
const { spawnSync } = require('child_process');
const fs = require('fs');
const path = require('path');

const ROOT = path.resolve(__dirname, '..', '..');
const env = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run tests/check_npm_packages.sh`);
  return value;
};
const WORK = env('TAVRIL_NPM_WORK');
const TARBALLS = env('TAVRIL_NPM_TARBALLS');
const SAMPLE_APP = env('TAVRIL_SAMPLE_APP');

const VERSION = fs.readFileSync(path.join(ROOT, 'CMakeLists.txt'), 'utf8')
  .match(/^project\(tavril VERSION ([0-9.]+)/m)[1];
const tarball = (name) => path.join(TARBALLS, `${name}-${VERSION}.tgz`);

// A fresh project below the work folder that depends on the three tarballs
// as a project installed from the registry would: the main package, and the
// platform packages as optional dependencies, so that npm installs only the
// one for the platform and skips the other. npm runs offline, with an empty
// cache of its own, no user configuration and a registry address where
// nothing listens: whatever it would fetch fails instead of coming from
// elsewhere. extra: further npm install arguments (--omit=optional, --os=...).
function installProject(name, extra = []) {
  const dir = path.join(WORK, name);
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'package.json'), JSON.stringify({
    name, version: '1.0.0', private: true,
    dependencies: { 'tavril-pack': `file:${tarball('tavril-pack')}` },
    optionalDependencies: {
      '@tavril/linux-x64': `file:${tarball('tavril-linux-x64')}`,
      '@tavril/win32-x64': `file:${tarball('tavril-win32-x64')}`,
    },
  }, null, 2));
  fs.writeFileSync(path.join(dir, '.npmrc'), '');
  const result = spawnSync('npm', ['install', '--offline', '--no-audit', '--no-fund', '--ignore-scripts',
    `--cache=${path.join(dir, '.npm-cache')}`, `--userconfig=${path.join(dir, '.npmrc')}`,
    '--registry=http://127.0.0.1:9/', ...extra], { cwd: dir, encoding: 'utf8', env: npmEnvironment(), timeout: 120000 });
  if (result.status !== 0) {
    throw new Error(`npm install ${extra.join(' ')} failed (${result.status}):\n${result.stdout}${result.stderr}`);
  }
  return dir;
}

// This process's environment without npm's own settings (an npm that ran
// the test runner would hand them down) and without the override.
function npmEnvironment(changes = {}) {
  const clean = Object.fromEntries(Object.entries(process.env)
    .filter(([key]) => !/^npm_/i.test(key) && key !== 'TAVRIL_PACK_BINARY'));
  return { ...clean, ...changes };
}

// `npx tavril-pack ARGS` in project dir, offline.
function npx(dir, args, changes = {}) {
  return spawnSync('npx', ['--offline', `--userconfig=${path.join(dir, '.npmrc')}`,
    `--cache=${path.join(dir, '.npm-cache')}`, 'tavril-pack', ...args],
  { cwd: dir, encoding: 'utf8', env: npmEnvironment(changes), timeout: 120000 });
}

// The installed shim run by node itself, with the environment changes given:
// unlike npx, it puts nothing before the caller's PATH.
function shim(dir, args, changes = {}) {
  return spawnSync(process.execPath, [path.join(dir, 'node_modules', 'tavril-pack', 'bin', 'tavril-pack.js'), ...args],
    { cwd: dir, encoding: 'utf8', env: npmEnvironment(changes), timeout: 120000 });
}

const windowsPath = (p) => `Z:${path.resolve(p).replace(/\//g, '\\')}`;

// Runs exe under wine through the Windows-side spawner, in the folder cwd;
// code is the program's whole exit code, as the spawner read it.
function runUnderWine(exe, args, cwd) {
  const codeFile = path.join(cwd, 'exit-code.txt');
  fs.rmSync(codeFile, { force: true });
  const result = spawnSync('sh', [env('TAVRIL_WINE_RUN'), env('TAVRIL_SPAWNER'), windowsPath(codeFile),
    windowsPath(exe), ...args], { cwd, encoding: 'utf8', timeout: 120000 });
  if (result.status !== 0) {
    throw new Error(`the spawner could not run ${exe} (${result.status}): ${result.stderr}`);
  }
  return { ...result, code: Number(fs.readFileSync(codeFile, 'utf8').trim()) };
}

// The subsystem field of a PE image's optional header: 2 windowed, 3 console.
function peSubsystem(file) {
  const image = fs.readFileSync(file);
  return image.readUInt16LE(image.readUInt32LE(0x3c) + 24 + 68);
}

module.exports = {
  ROOT, WORK, SAMPLE_APP, VERSION, tarball, installProject, npmEnvironment, npx, shim, runUnderWine,
  windowsPath, peSubsystem,
};
