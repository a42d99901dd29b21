// One Chromium and one page per test file; pages are served from pages/ through a route handler.
const fs = require('node:fs');
const path = require('node:path');
const { chromium } = require('playwright-core');
const { PAGES } = require('./load.js');
const { waitLimit, adaptTimeouts } = require('./waits.js');

const ORIGIN = 'http://tumblewisp.test';
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8' };
const DOUBLE = fs.readFileSync(path.join(__dirname, 'bridge-double.js'), 'utf8');

async function launch() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM_PATH || '/usr/bin/chromium',
    timeout: waitLimit(30),
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
}

// Opening a page is by far the slowest step, so a test file navigates one page from case to case.
// Each case's bridge settings travel in the address and are read by the init script, which gives
// the bridge to the top frame only, as the shell does. The fake clock stays installed and paused
// across navigations: page timers and animation frames advance only through clock.runFor.
async function session(browser) {
  const context = await browser.newContext({ viewport: { width: 800, height: 600 } });
  adaptTimeouts(context);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.route(ORIGIN + '/**', (route) => {
    const name = new URL(route.request().url()).pathname.replace(/^\//, '');
    const file = path.join(PAGES, name);
    if (!name || name.includes('..') || !fs.existsSync(file)) return route.fulfill({ status: 404, body: '' });
    return route.fulfill({ status: 200, contentType: TYPES[path.extname(name)] || 'application/octet-stream',
      body: fs.readFileSync(file) });
  });
  await page.clock.install({ time: 1000 });
  await page.clock.pauseAt(2000);
  await page.addInitScript({ content: DOUBLE + `
    if (window === window.top && location.hash.startsWith('#twcfg=')) {
      const cfg = JSON.parse(decodeURIComponent(location.hash.slice(7)));
      window.__hub = createEventHub();
      if (cfg.label !== null) window.twBridge = window.__hub.bridgeFor(cfg.label, { registrationDelay: cfg.delay });
      if (cfg.setup) (0, eval)(cfg.setup);
    }` });
  return {
    page,
    errors,
    // Options: bridge (label, or null for none), registrationDelay (ms before each listener is
    // recorded), reducedMotion, viewport, setup (script run before the page's own scripts).
    async open(file, options = {}) {
      errors.length = 0;
      await page.goto('about:blank');
      await page.emulateMedia({ reducedMotion: options.reducedMotion ? 'reduce' : 'no-preference' });
      await page.setViewportSize(options.viewport || { width: 800, height: 600 });
      const cfg = { label: options.bridge === undefined ? 'overlay' : options.bridge,
        delay: options.registrationDelay || 0, setup: options.setup || '' };
      await page.goto(ORIGIN + '/' + file + '#twcfg=' + encodeURIComponent(JSON.stringify(cfg)));
    },
  };
}

module.exports = { launch, session, ORIGIN };
