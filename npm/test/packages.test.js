'use strict';
// The three packages as a user gets them: installed offline from their
// tarballs into fresh projects, the command run through npx, the API
// required from the installed package.
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { before, describe, test } = require('node:test');
const {
  ROOT, SAMPLE_APP, VERSION, WORK, tarball, installProject, npmEnvironment, npx, shim, runUnderWine, peSubsystem,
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
    const example = JSON.parse(fs.readFileSync(path.join(ROOT, 'examples', 'electron', 'package.json'), 'utf8'));
    assert.equal(example.devDependencies['tavril-pack'], `^${VERSION}`, 'the electron example asks for another version');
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
      assert.match(notices, /^Third-party software in tavril-pack .*\n=+\n\ntavril-pack is linked statically/,
        `${name}: the notices do not begin with their heading`);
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
    const missing = npx(bare, ['--version']);
    assert.equal(missing.status, 2);
    assert.match(missing.stderr,
      /^tavril-pack: the package @tavril\/linux-x64, which holds the tool for linux-x64, is not installed;.*--omit=optional/m);

    // A tavril-pack planted on PATH, which a bare name would find.
    const planted = path.join(bare, 'planted');
    fs.mkdirSync(planted, { recursive: true });
    fs.writeFileSync(path.join(planted, 'tavril-pack'), '#!/bin/sh\necho planted\n', { mode: 0o755 });
    const tool = path.join(project, 'node_modules', '@tavril', 'linux-x64', 'bin', 'tavril-pack');
    const cases = [
      { binary: tool, status: 0, stdout: `tavril-pack ${VERSION}\n` },
      { binary: 'tavril-pack', status: 2, stdout: '', stderr: /TAVRIL_PACK_BINARY must be an absolute path, not "tavril-pack"/ },
    ];
    for (const c of cases) {
      const result = shim(bare, ['--version'],
        { TAVRIL_PACK_BINARY: c.binary, PATH: `${planted}${path.delimiter}${process.env.PATH}` });
      assert.equal(result.status, c.status, `${c.binary}: ${result.stderr}`);
      assert.equal(result.stdout, c.stdout);
      if (c.stderr) assert.match(result.stderr, c.stderr);
    }
  });

  test('a SIGTERM sent to the shim reaches the tool, and the shim ends as the tool ended', async () => {
    // A stand-in for the tool: "wait" waits to be stopped, "die" kills itself.
    const standIn = path.join(WORK, 'signal-stand-in.sh');
    fs.writeFileSync(standIn, `#!/bin/sh
trap 'echo "stand-in: TERM"; kill $pid; exit 143' TERM
[ "$1" = die ] && kill -KILL $$
sleep 60 &
pid=$!
echo "stand-in: started"
wait
`, { mode: 0o755 });
    const cases = [
      { args: ['wait'], send: 'SIGTERM', status: 143, signal: null, stdout: 'stand-in: started\nstand-in: TERM\n' },
      { args: ['die'], status: null, signal: 'SIGKILL', stdout: '' },
    ];
    for (const c of cases) {
      const child = spawn(process.execPath, [path.join(project, 'node_modules', 'tavril-pack', 'bin', 'tavril-pack.js'),
        ...c.args], { env: npmEnvironment({ TAVRIL_PACK_BINARY: standIn }) });
      let stdout = '';
      child.stdout.on('data', (chunk) => {
        stdout += chunk;
        if (c.send && stdout.includes('started')) child.kill(c.send);
      });
      const [status, signal] = await new Promise((resolve) => child.on('close', (...ended) => resolve(ended)));
      assert.deepEqual({ status, signal, stdout }, { status: c.status, signal: c.signal, stdout: c.stdout }, c.args[0]);
    }
  });

  test('installed for Windows, the shim finds tavril-pack.exe, which writes the Linux tool\'s launcher', () => {
    const windows = installProject('project-win32', ['--os=win32', '--cpu=x64']);
    assert.ok(fs.existsSync(path.join(windows, 'node_modules', '@tavril', 'win32-x64')),
      'npm did not install the Windows package with --os=win32 --cpu=x64 (npm 10 or later does)');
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
    const icon = path.join(ROOT, 'examples', 'veldora', 'app', 'veldora_icon.ico');
    const cases = [
      { console: true, subsystem: 3, icon, options: ['--keep-versions', '2'], keep: 2 },
      { console: false, subsystem: 2, keep: null },
      { console: undefined, subsystem: 2, keep: null },
    ];
    for (const c of cases) {
      const output = path.join(project, `api-${c.console}.exe`);
      const result = await pack({
        appDir: SAMPLE_APP, output, company: 'Veldora Technologies', product: '-VELDORA API',
        version: '2.0.3.1', console: c.console, icon: c.icon, options: c.options,
      });
      assert.equal(result.output, output);
      assert.equal(peSubsystem(output), c.subsystem, `console: ${c.console}`);
      const listing = await list(output);
      assert.deepEqual(
        [listing.constants.company, listing.constants.product, listing.constants.version,
          listing.constants.keep_versions],
        ['Veldora Technologies', '-VELDORA API', '2.0.3.1', c.keep]);
      assert.equal(listing.records[0].name, 'VELDORA_PRO_DAVOZ.exe');
      assert.equal(listing.records.length, files.length);
      assert.ok(listing.records.every((record) => record.crc32_matches));
    }
  });

  test('the TypeScript declarations type a caller\'s use and reject what pack() rejects', () => {
    const consumer = path.join(project, 'consumer.ts');
    fs.writeFileSync(consumer, `import { pack, list, TavrilPackError, LauncherListing } from 'tavril-pack';
async function build(): Promise<string> {
  const { output, stderr } = await pack({ appDir: 'app', output: 'app.exe', console: false, options: ['--level', '3'] });
  const listing: LauncherListing = await list(output);
  const first: string = listing.records[0].name;
  try {
    // @ts-expect-error: appDir is misspelt
    await pack({ appdir: 'app', output: 'app.exe' });
    // @ts-expect-error: console is true or false
    await pack({ appDir: 'app', output: 'app.exe', console: 'yes' });
  } catch (error) {
    if (error instanceof TavrilPackError) return \`\${error.status} \${error.message}\`;
  }
  return first + stderr;
}
build();
`);
    const tsc = spawnSync('tsc', ['--noEmit', '--strict', '--lib', 'es2020', '--moduleResolution', 'node',
      consumer], { cwd: project, encoding: 'utf8' });
    assert.equal(tsc.status, 0, tsc.stdout + tsc.stderr);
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
