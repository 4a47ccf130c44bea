'use strict';
// The three packages as a user gets them: installed offline from their
// tarballs into fresh projects, the command run through npx, the API
// required from the installed package.
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { before, describe, test } = require('node:test');
const {
  SAMPLE_APP, VERSION, WORK, tarball, installProject, npx, runUnderWine, peSubsystem,
} = require('./support');

const SAMPLE = ['--company', 'Veldora Technologies', '--product', 'VELDORA PRO DAVOZ npm', '--app-version', '2.0.3.0'];

let project;
before(() => {
  project = installProject('project');
});

describe('the packages', () => {
  test('carry one version, the CMake project\'s, and npm installs only this platform\'s tool', () => {
    const installed = (name) => JSON.parse(fs.readFileSync(
      path.join(project, 'node_modules', name, 'package.json'), 'utf8'));
    const main = installed('tavril-pack');
    assert.equal(main.version, VERSION);
    assert.deepEqual(main.optionalDependencies, { '@tavril/linux-x64': VERSION, '@tavril/win32-x64': VERSION });
    assert.equal(installed('@tavril/linux-x64').version, VERSION);
    assert.ok(!fs.existsSync(path.join(project, 'node_modules', '@tavril', 'win32-x64')),
      'the Windows package was installed on Linux');
    const version = npx(project, ['--version']);
    assert.equal(version.status, 0, version.stderr);
    assert.equal(version.stdout.trim(), `tavril-pack ${VERSION}`);
  });

  test('each platform package holds its tool, the LICENSE and the notices of what is linked in', () => {
    const components = ['zstd', 'zlib', 'expat', 'CLI11', 'nlohmann-json', 'mingw-w64 runtime', 'GCC runtime'];
    for (const [name, tool] of [['tavril-linux-x64', 'bin/tavril-pack'], ['tavril-win32-x64', 'tavril-pack.exe']]) {
      const unpacked = path.join(WORK, 'unpacked', name);
      fs.mkdirSync(unpacked, { recursive: true });
      const tar = spawnSync('tar', ['-xzf', tarball(name), '-C', unpacked], { encoding: 'utf8' });
      assert.equal(tar.status, 0, tar.stderr);
      const files = path.join(unpacked, 'package');
      assert.ok((fs.statSync(path.join(files, tool)).mode & 0o111) !== 0, `${name}: ${tool} is not executable`);
      assert.match(fs.readFileSync(path.join(files, 'LICENSE'), 'utf8'), /MIT License|Permission is hereby granted/);
      const notices = fs.readFileSync(path.join(files, 'THIRD-PARTY-NOTICES.txt'), 'utf8');
      for (const component of components) assert.ok(notices.includes(component), `${name}: no notice of ${component}`);
    }
  });

  test('npx tavril-pack packs the sample; its launcher exits with the application\'s code', () => {
    const launcher = path.join(project, 'sample.exe');
    const packed = npx(project, [SAMPLE_APP, '-o', launcher, ...SAMPLE]);
    assert.equal(packed.status, 0, packed.stderr);
    const run = runUnderWine(launcher, ['--exit-code', '300', 'two words'], project);
    assert.equal(run.code, 300, run.stdout + run.stderr);
    assert.match(run.stdout, /^argv\[3\]: two words\r?$/m);
    assert.match(run.stdout, /read from data\\greeting\.txt in the unpacked tree/);
  });

  test('the tool\'s message and status come through the shim', () => {
    const result = npx(project, [SAMPLE_APP, '-o', path.join(project, 'never.exe'), '--no-such-option']);
    assert.equal(result.status, 2);
    assert.match(result.stderr, /^tavril-pack: error: The following argument was not expected: --no-such-option$/m);
    assert.ok(!fs.existsSync(path.join(project, 'never.exe')));
  });

  test('without optional dependencies the shim says what is missing, and TAVRIL_PACK_BINARY stands in', () => {
    const bare = installProject('project-omit-optional', ['--omit=optional']);
    assert.ok(!fs.existsSync(path.join(bare, 'node_modules', '@tavril')));
    const tool = path.join(project, 'node_modules', '@tavril', 'linux-x64', 'bin', 'tavril-pack');
    const cases = [
      { binary: undefined, status: 2, stderr: /the package @tavril\/linux-x64, which holds the tool for linux-x64, is not installed;.*--omit=optional/ },
      { binary: tool, status: 0, stdout: `tavril-pack ${VERSION}` },
      // A bare name would be searched for on PATH or in the current folder.
      { binary: 'tavril-pack', status: 2, stderr: /TAVRIL_PACK_BINARY must be an absolute path, not "tavril-pack"/ },
    ];
    for (const c of cases) {
      const result = npx(bare, ['--version'], c.binary === undefined ? {} : { TAVRIL_PACK_BINARY: c.binary });
      assert.equal(result.status, c.status, `${c.binary}: ${result.stderr}`);
      if (c.stderr) assert.match(result.stderr, c.stderr);
      if (c.stdout) assert.equal(result.stdout.trim(), c.stdout);
    }
  });

  test('installed for Windows, the shim finds tavril-pack.exe, which writes the Linux tool\'s launcher', () => {
    const windows = installProject('project-win32', ['--os=win32', '--cpu=x64']);
    assert.ok(!fs.existsSync(path.join(windows, 'node_modules', '@tavril', 'linux-x64')));
    const { findBinary } = require(path.join(windows, 'node_modules', 'tavril-pack', 'lib', 'binary.js'));
    const exe = findBinary({}, 'win32-x64');
    assert.equal(exe, path.join(windows, 'node_modules', '@tavril', 'win32-x64', 'tavril-pack.exe'));
    const linuxMade = path.join(project, 'linux-made.exe');
    assert.equal(npx(project, [SAMPLE_APP, '-o', linuxMade, ...SAMPLE]).status, 0);
    const windowsMade = path.join(windows, 'windows-made.exe');
    const run = runUnderWine(exe, [`Z:${SAMPLE_APP}`, '-o', `Z:${windowsMade}`, ...SAMPLE], windows);
    assert.equal(run.code, 0, run.stderr);
    assert.ok(fs.readFileSync(linuxMade).equals(fs.readFileSync(windowsMade)), 'the two tools wrote different launchers');
  });
});

describe('the API', () => {
  const api = () => require(path.join(project, 'node_modules', 'tavril-pack'));

  test('pack() writes a launcher that list() reads back, of the subsystem asked for', async () => {
    const { pack, list } = api();
    const files = fs.readdirSync(SAMPLE_APP, { recursive: true })
      .filter((name) => fs.statSync(path.join(SAMPLE_APP, name)).isFile());
    for (const [consoleOption, subsystem] of [[true, 3], [false, 2], [undefined, 2]]) {
      const output = path.join(project, `api-${consoleOption}.exe`);
      const result = await pack({
        appDir: SAMPLE_APP, output, company: 'Veldora Technologies', product: '-VELDORA API',
        version: '2.0.3.1', console: consoleOption,
      });
      assert.equal(result.output, output);
      assert.equal(peSubsystem(output), subsystem, `console: ${consoleOption}`);
      const listing = await list(output);
      assert.deepEqual(
        [listing.constants.company, listing.constants.product, listing.constants.version],
        ['Veldora Technologies', '-VELDORA API', '2.0.3.1']);
      assert.equal(listing.records[0].name, 'VELDORA_PRO_DAVOZ.exe');
      assert.equal(listing.records.length, files.length);
      assert.ok(listing.records.every((record) => record.crc32_matches));
    }
  });

  test('the tool\'s failures reject with its message and status; bad arguments before it runs', async () => {
    const { pack, list, TavrilPackError } = api();
    const output = path.join(project, 'api-bad.exe');
    await assert.rejects(pack({ appDir: SAMPLE_APP, output, ...{ options: ['--no-such-option'] } }), (error) => {
      assert.ok(error instanceof TavrilPackError);
      assert.equal(error.status, 2);
      assert.match(error.message, /^tavril-pack: error: The following argument was not expected: --no-such-option/);
      return true;
    });
    await assert.rejects(list(path.join(SAMPLE_APP, 'data', 'greeting.txt')), (error) => {
      assert.ok(error instanceof TavrilPackError);
      assert.notEqual(error.status, 0);
      assert.match(error.message, /^tavril-pack: /);
      return true;
    });
    const typeErrors = [
      [{ appdir: SAMPLE_APP, output }, /unknown option "appdir"/],
      [{ output }, /appDir is required/],
      [{ appDir: SAMPLE_APP, output, console: 'yes' }, /console must be true or false/],
      [{ appDir: SAMPLE_APP, output, options: '--uac-admin' }, /options must be an array of strings/],
    ];
    for (const [options, message] of typeErrors) {
      await assert.rejects(pack(options), (error) => error instanceof TypeError && message.test(error.message));
    }
    assert.ok(!fs.existsSync(output));
  });
});
