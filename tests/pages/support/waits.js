// How long a page test waits for something to come: the same rule as the C++ tests'
// (tests/support/waits.hpp). A limit is given as on an idle machine and grows with the load per
// CPU this process may use (the last minute's average or, when more, the tasks runnable now), at
// least twice and at most ten times; TW_TEST_WAIT_SCALE fixes the factor. Only a failing wait
// lasts that long.
const fs = require('node:fs');
const os = require('node:os');

function waitScale() {
  const fixed = Number(process.env.TW_TEST_WAIT_SCALE);
  if (fixed > 0) return fixed;
  let runnable = 0;
  try { runnable = Number(fs.readFileSync('/proc/loadavg', 'utf8').split(' ')[3].split('/')[0]) || 0; } catch { /* none */ }
  const perCpu = Math.max(os.loadavg()[0], runnable) / Math.max(1, os.availableParallelism());
  return Math.min(10, Math.max(2, Math.ceil(perCpu)));
}

// The limit, in milliseconds, of a wait given as `seconds` on an idle machine.
function waitLimit(seconds) {
  return Math.round(seconds * waitScale() * 1000);
}

// Playwright's waits (actions, waitFor*, navigation: 30 s each by default) grow the same way.
function adaptTimeouts(context) {
  context.setDefaultTimeout(waitLimit(30));
  context.setDefaultNavigationTimeout(waitLimit(30));
}

module.exports = { waitLimit, adaptTimeouts };
