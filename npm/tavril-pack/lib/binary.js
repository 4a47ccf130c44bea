'use strict';
// Which tavril-pack binary to run: the one in this platform's package, or
// the one TAVRIL_PACK_BINARY names.
const path = require('path');

// The platform packages, named in package.json's optionalDependencies; npm
// installs the one whose os, cpu and libc match and skips the others.
const PLATFORMS = {
  'linux-x64': { name: '@tavril/linux-x64', file: 'bin/tavril-pack' },
  'win32-x64': { name: '@tavril/win32-x64', file: 'tavril-pack.exe' },
};

class NoBinaryError extends Error {
  constructor(message) {
    super(message);
    this.name = 'NoBinaryError';
    this.code = 'TAVRIL_PACK_NO_BINARY';
  }
}

// "linux-x64", "win32-x64", ...; a Linux whose C library is not glibc gets
// a name of its own, as the Linux package's tool needs glibc.
function platformKey(platform = process.platform, arch = process.arch, glibc = hasGlibc()) {
  const key = `${platform}-${arch}`;
  return platform === 'linux' && !glibc ? `${key}-musl` : key;
}

function hasGlibc() {
  if (process.platform !== 'linux') return false;
  // The report's network part can take seconds to gather, and is not needed.
  if (process.report) process.report.excludeNetwork = true;
  const report = process.report && process.report.getReport();
  return Boolean(report && report.header && report.header.glibcVersionRuntime);
}

// The absolute path of the binary to run, or a NoBinaryError that says what
// to do. The override must be absolute: a bare or relative name would be
// looked up on PATH or against the current folder (on Windows the current
// folder comes first), where anything could stand.
function findBinary(env = process.env, key = platformKey(), resolve = require.resolve) {
  const override = env.TAVRIL_PACK_BINARY;
  if (override) {
    if (!path.isAbsolute(override)) {
      throw new NoBinaryError(
        `tavril-pack: TAVRIL_PACK_BINARY must be an absolute path, not "${override}"`);
    }
    return override;
  }
  const entry = PLATFORMS[key];
  if (!entry) {
    throw new NoBinaryError(
      `tavril-pack: no prebuilt tool for ${key}: the npm packages hold one for ` +
      'linux-x64 (glibc) and win32-x64; build tavril-pack from source ' +
      'and set TAVRIL_PACK_BINARY to its absolute path');
  }
  let manifest;
  try {
    manifest = resolve(`${entry.name}/package.json`);
  } catch (error) {
    if (error.code !== 'MODULE_NOT_FOUND') throw error;
    throw new NoBinaryError(
      `tavril-pack: the package ${entry.name}, which holds the tool for ${key}, is not installed; ` +
      'it is an optional dependency of tavril-pack, so it was left out if optional dependencies were ' +
      '(--omit=optional, --no-optional): install again without that, or set TAVRIL_PACK_BINARY to the ' +
      'absolute path of a tavril-pack');
  }
  return path.join(path.dirname(manifest), entry.file);
}

module.exports = { findBinary, platformKey, NoBinaryError, PLATFORMS };
