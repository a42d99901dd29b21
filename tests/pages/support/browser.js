// One Chromium per test file; pages are served from pages/ through a route handler.
const fs = require('node:fs');
const path = require('node:path');
const { chromium } = require('playwright-core');
const { PAGES } = require('./load.js');

const ORIGIN = 'http://tumblewisp.test';
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8' };
const DOUBLE = fs.readFileSync(path.join(__dirname, 'bridge-double.js'), 'utf8');

async function launch() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM_PATH || '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
}

// Opens a page of pages/. Options: bridge (label, or null for no bridge), registrationDelay, reducedMotion,
// clock (install the fake clock first), viewport, setup (a script run before the page's own scripts).
async function openPage(browser, file, options = {}) {
  const context = await browser.newContext({
    viewport: options.viewport || { width: 800, height: 600 },
    reducedMotion: options.reducedMotion ? 'reduce' : 'no-preference',
  });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.route(ORIGIN + '/**', async (route) => {
    const name = new URL(route.request().url()).pathname.replace(/^\//, '');
    if (options.routes && options.routes[name]) return options.routes[name](route);
    const file = path.join(PAGES, name);
    if (!name || name.includes('..') || !fs.existsSync(file)) return route.fulfill({ status: 404, body: '' });
    return route.fulfill({ status: 200, contentType: TYPES[path.extname(name)] || 'application/octet-stream',
      body: fs.readFileSync(file) });
  });
  if (options.clock !== false) {
    await page.clock.install({ time: 1000 });
    await page.clock.pauseAt(2000);
  }
  const label = options.bridge === undefined ? 'overlay' : options.bridge;
  const delay = options.registrationDelay || 0;
  // The shell gives its bridge to the top frame only.
  let init = DOUBLE + '\nif (window === window.top) {\nwindow.__hub = createEventHub();\n';
  if (label !== null) {
    init += `window.twBridge = window.__hub.bridgeFor(${JSON.stringify(label)}, { registrationDelay: ${delay} });\n`;
  }
  if (options.setup) init += options.setup + '\n';
  init += '}\n';
  await page.addInitScript({ content: init });
  await page.goto(ORIGIN + '/' + file);
  return { page, context, errors };
}

module.exports = { launch, openPage, ORIGIN };
