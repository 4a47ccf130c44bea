#!/usr/bin/env node
'use strict';
// Runs this platform's tavril-pack with the caller's arguments and standard
// handles, and ends as it ended: with its exit status, or by its signal.
const { spawn } = require('child_process');
const { findBinary } = require('../lib/binary');

let binary;
try {
  binary = findBinary();
} catch (error) {
  if (error.code !== 'TAVRIL_PACK_NO_BINARY') throw error;
  process.stderr.write(`${error.message}\n`);
  process.exit(2);
}

const child = spawn(binary, process.argv.slice(2), { stdio: 'inherit' });
// The shim ends only when the tool has. Ctrl+C and a closing terminal reach
// the tool itself (the whole process group on POSIX, every process of the
// console on Windows), which then removes its files and exits with 130; a
// SIGTERM sent to this process alone, as timeouts and CI runners send it, is
// passed on.
const signals = ['SIGINT', 'SIGHUP', 'SIGTERM'];
for (const signal of signals) {
  process.on(signal, () => {
    if (signal === 'SIGTERM' && process.platform !== 'win32') child.kill(signal);
  });
}
child.on('error', (error) => {
  process.stderr.write(`tavril-pack: cannot run ${binary}: ${error.message}\n`);
  process.exit(2);
});
child.on('exit', (status, signal) => {
  if (signal) {
    for (const s of signals) process.removeAllListeners(s);
    process.kill(process.pid, signal);
    return;
  }
  process.exit(status);
});
