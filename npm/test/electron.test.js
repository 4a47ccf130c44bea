'use strict';
// The electron-builder example's afterPack hook (examples/electron/). The
// runtime cannot be downloaded here, so electron-builder is not run: the
// hook is called as electron-builder calls it, with a context of the same
// shape, on a win-unpacked folder laid out as electron-builder lays it out
// around a stand-in application (tests/electron_stand_in/).
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { before, test } = require('node:test');
const { ROOT, installProject, runUnderWine, windowsPath } = require('./support');

const STAND_IN = process.env.TAVRIL_STAND_IN;
const PRODUCT_FILENAME = 'Tavril Demo';
const ASAR = 'stand-in app.asar, version 1.4.0\n';

let project;
let dist;
let hook;
before(() => {
  project = installProject('project-electron');
  // The hook where the example keeps it, so that it finds tavril-pack as
  // there: in the project's node_modules.
  fs.copyFileSync(path.join(ROOT, 'examples', 'electron', 'tavril-after-pack.js'),
    path.join(project, 'tavril-after-pack.js'));
  hook = require(path.join(project, 'tavril-after-pack.js')).default;

  dist = path.join(project, 'dist');
  const unpacked = path.join(dist, 'win-unpacked');
  const files = {
    [`${PRODUCT_FILENAME}.exe`]: fs.readFileSync(path.join(STAND_IN, 'stand-in.exe')),
    'ffmpeg.dll': fs.readFileSync(path.join(STAND_IN, 'ffmpeg.dll')),
    'libEGL.dll': fs.readFileSync(path.join(STAND_IN, 'libEGL.dll')),
    'resources/app.asar': ASAR,
    'locales/en-US.pak': 'en-US strings\n',
    'locales/de.pak': 'de strings\n',
    'resources.pak': 'runtime resources\n',
    'icudtl.dat': 'icu data\n',
    'LICENSE.electron.txt': 'runtime licence\n',
  };
  for (const [name, content] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(unpacked, name)), { recursive: true });
    fs.writeFileSync(path.join(unpacked, name), content);
  }
});

// What electron-builder hands an afterPack hook (its AfterPackContext), as
// far as the hook reads it.
const context = (platform) => ({
  outDir: dist,
  appOutDir: path.join(dist, platform === 'win32' ? 'win-unpacked' : 'linux-unpacked'),
  electronPlatformName: platform,
  arch: 1,
  targets: [],
  packager: {
    appInfo: { productName: 'Tavril Demo', productFilename: PRODUCT_FILENAME, version: '1.4.0' },
    platform: { name: platform === 'win32' ? 'windows' : 'linux', nodeName: platform },
  },
});

test('the afterPack hook packs win-unpacked by the exe\'s version information; the launcher runs it', async () => {
  const launcher = path.join(dist, `${PRODUCT_FILENAME}.exe`);
  await hook(context('linux'));
  assert.ok(!fs.existsSync(launcher), 'the hook packed another platform\'s output');
  await hook(context('win32'));

  const { list } = require(path.join(project, 'node_modules', 'tavril-pack'));
  const listing = await list(launcher);
  assert.deepEqual(
    [listing.constants.company, listing.constants.product, listing.constants.version],
    ['Tavril Examples', 'Tavril Demo', '1.4.0']);
  assert.equal(listing.records[0].name, `${PRODUCT_FILENAME}.exe`);
  assert.ok(listing.records.some((record) => record.name === 'resources\\app.asar'));

  // Started from a folder of its own, as a user starts a download.
  const elsewhere = path.join(project, 'elsewhere');
  fs.mkdirSync(elsewhere, { recursive: true });
  const run = runUnderWine(launcher, ['--exit-code', '1234'], elsewhere);
  assert.equal(run.code, 1234, run.stdout + run.stderr);
  const reported = Object.fromEntries(run.stdout.split(/\r?\n/).filter(Boolean)
    .map((line) => [line.slice(0, line.indexOf(': ')), line.slice(line.indexOf(': ') + 2)]));
  assert.equal(reported['app.asar'], ASAR.trim());
  assert.equal(reported.runtime, 'ffmpeg libEGL');
  // The exe runs unpacked in the cache; the launcher's folder is published.
  assert.match(reported.exe, /\\AppData\\Local\\Tavril Examples\\Tavril Demo\\1\.4\.0\\Tavril Demo\.exe$/);
  assert.equal(reported.TAVRIL_ONEFILE_DIRECTORY.toLowerCase(), windowsPath(dist).toLowerCase());
  assert.equal(reported.argv0.toLowerCase(), windowsPath(launcher).toLowerCase());
});
