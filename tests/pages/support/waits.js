// How long a page test waits for something to come: the same rule as the C++ tests'
// (tests/support/waits.hpp). A limit is given as on an idle machine and grows with the load per
// CPU this process may use, at least twice and at most ten times; TW_TEST_WAIT_SCALE fixes the
// factor. Only a failing wait lasts that long.
const os = require('node:os');

function waitScale() {
  const fixed = Number(process.env.TW_TEST_WAIT_SCALE);
  if (fixed > 0) return fixed;
  const perCpu = os.loadavg()[0] / Math.max(1, os.availableParallelism());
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
