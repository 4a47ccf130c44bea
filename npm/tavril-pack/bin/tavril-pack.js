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
// A terminal's Ctrl+C reaches the tool itself, which cleans up and exits
// with 130; a signal sent to this process alone is passed on to it. The
// shim ends only when the tool has.
const forwarded = ['SIGINT', 'SIGTERM', 'SIGHUP'];
for (const signal of forwarded) {
  process.on(signal, () => {
    if (signal !== 'SIGINT') child.kill(signal);
  });
}
child.on('error', (error) => {
  process.stderr.write(`tavril-pack: cannot run ${binary}: ${error.message}\n`);
  process.exit(2);
});
child.on('exit', (status, signal) => {
  if (signal) {
    for (const s of forwarded) process.removeAllListeners(s);
    process.kill(process.pid, signal);
    return;
  }
  process.exit(status);
});
