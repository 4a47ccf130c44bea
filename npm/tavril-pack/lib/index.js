'use strict';
// The JavaScript API: tavril-pack run as a child process, its options built
// from typed values, its failures as errors that carry its own message.
const { spawn } = require('child_process');
const path = require('path');
const { findBinary, NoBinaryError } = require('./binary');

class TavrilPackError extends Error {
  constructor(message, { status, signal, stdout, stderr, args }) {
    super(message);
    this.name = 'TavrilPackError';
    this.status = status;
    this.signal = signal;
    this.stdout = stdout;
    this.stderr = stderr;
    this.args = args;
  }
}

// Runs the tool with args (no shell: each element reaches it as one
// argument); resolves with its output once it exits with 0.
function run(args) {
  return new Promise((resolve, reject) => {
    const binary = findBinary();
    const child = spawn(binary, args, { stdio: ['ignore', 'pipe', 'pipe'], windowsHide: true });
    const out = [];
    const err = [];
    child.stdout.on('data', (chunk) => out.push(chunk));
    child.stderr.on('data', (chunk) => err.push(chunk));
    child.on('error', (error) => reject(new TavrilPackError(`tavril-pack: cannot run ${binary}: ${error.message}`,
      { status: null, signal: null, stdout: '', stderr: '', args })));
    child.on('close', (status, signal) => {
      const stdout = Buffer.concat(out).toString('utf8');
      const stderr = Buffer.concat(err).toString('utf8');
      if (status === 0) {
        resolve({ stdout, stderr });
        return;
      }
      const message = stderr.trim() ||
        (signal ? `tavril-pack was ended by ${signal}` : `tavril-pack exited with status ${status}`);
      reject(new TavrilPackError(message, { status, signal, stdout, stderr, args }));
    });
  });
}

const PACK_KEYS = {
  appDir: 'string', output: 'string', company: 'string', product: 'string', version: 'string',
  icon: 'string', console: 'boolean', options: 'array',
};

function checkPackOptions(options) {
  if (options === null || typeof options !== 'object' || Array.isArray(options)) {
    throw new TypeError('pack() takes one object: { appDir, output, ... }');
  }
  for (const [key, value] of Object.entries(options)) {
    const type = PACK_KEYS[key];
    if (!type) {
      throw new TypeError(`pack(): unknown option "${key}" (known: ${Object.keys(PACK_KEYS).join(', ')}; ` +
        'give other tavril-pack options in options: [...])');
    }
    if (value === undefined) continue;
    const ok = type === 'array'
      ? Array.isArray(value) && value.every((item) => typeof item === 'string')
      : typeof value === type && (type !== 'string' || value !== '');
    if (!ok) {
      throw new TypeError(`pack(): ${key} must be ${type === 'array' ? 'an array of strings'
        : type === 'string' ? 'a non-empty string' : 'true or false'}`);
    }
  }
  for (const key of ['appDir', 'output']) {
    if (options[key] === undefined) throw new TypeError(`pack(): ${key} is required`);
  }
}

// The command line of pack(). Paths are made absolute, so none can read as
// an option, and each value is joined to its option with "=", so it stays
// that option's value whatever it holds.
function packArguments(options) {
  checkPackOptions(options);
  const args = [path.resolve(options.appDir), `--output=${path.resolve(options.output)}`];
  if (options.company !== undefined) args.push(`--company=${options.company}`);
  if (options.product !== undefined) args.push(`--product=${options.product}`);
  if (options.version !== undefined) args.push(`--app-version=${options.version}`);
  if (options.icon !== undefined) args.push(`--icon=${path.resolve(options.icon)}`);
  if (options.console !== undefined) args.push(options.console ? '--console' : '--windowed');
  return args.concat(options.options || []);
}

// Packs appDir into the launcher output. Company, product and version
// default to the main executable's version information; console: true or
// false overrides the main executable's subsystem.
async function pack(options) {
  const args = packArguments(options);
  const { stdout, stderr } = await run(args);
  return { output: path.resolve(options.output), stdout, stderr };
}

// What a launcher carries: the document of `tavril-pack --list --json`.
async function list(launcher) {
  if (typeof launcher !== 'string' || launcher === '') {
    throw new TypeError('list(): give the path of a launcher');
  }
  const { stdout } = await run([`--list=${path.resolve(launcher)}`, '--json']);
  return JSON.parse(stdout);
}

module.exports = { pack, list, findBinary, TavrilPackError, NoBinaryError, packArguments };
