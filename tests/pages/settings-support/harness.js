// Browser harness for the settings page and the work card: Debian's chromium through
// playwright-core, pages served from pages/ by request routing, and the bridge double injected
// into the top frame only, as the shell does.
const fs = require('node:fs');
const path = require('node:path');
const { chromium } = require('playwright-core');
const { waitLimit, adaptTimeouts } = require('../support/waits.js');

const PAGES = path.join(__dirname, '..', '..', '..', 'pages');
const BRIDGE = fs.readFileSync(path.join(__dirname, '..', 'support', 'bridge-double.js'), 'utf8');
const ORIGIN = 'http://tw.test';
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };

function launch() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    timeout: waitLimit(30),
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
}

// The page's window gets `__hub` (the double's event hub) and `twBridge` labelled `settings`.
// cfg.bundles / cfg.boards answer skin_bundle / skin_board by pack id; the shortcut commands
// answer null until a test replaces them.
function bridgeScript(cfg) {
  return '(function () {\n' +
    'if (window.top !== window) return;\n' + BRIDGE + '\n' +
    'const cfg = ' + JSON.stringify(cfg || {}) + ';\n' +
    'const hub = createEventHub();\n' +
    'window.__hub = hub;\n' +
    'const missing = () => { throw "皮肤不存在"; };\n' +
    'hub.command("skin_bundle", (a) => (cfg.bundles && cfg.bundles[a.id]) || missing());\n' +
    'hub.command("skin_board", (a) => (cfg.boards && cfg.boards[a.id]) || missing());\n' +
    'hub.command("shortcut_record", () => null);\n' +
    'hub.command("shortcut_save", () => null);\n' +
    'window.twBridge = hub.bridgeFor("settings", { registrationDelay: cfg.registrationDelay || 0 });\n' +
    '})();';
}

// extra: map from path to { body, status, type } answered instead of a file; clock: fake timers.
async function openPage(browser, file, opts) {
  const o = opts || {};
  const context = await browser.newContext(Object.assign({ viewport: { width: 440, height: 740 } }, o.context));
  adaptTimeouts(context);
  const page = await context.newPage();
  page.on('pageerror', (e) => { (page.errors = page.errors || []).push(String(e)); });
  await context.route(ORIGIN + '/**', (route) => {
    const url = new URL(route.request().url());
    const extra = o.extra && o.extra[url.pathname];
    if (extra) {
      const r = typeof extra === 'function' ? extra(route.request()) : extra;
      return route.fulfill({ status: r.status || 200, contentType: r.type || 'application/json', body: r.body });
    }
    const p = path.join(PAGES, path.normalize(url.pathname));
    if (!p.startsWith(PAGES) || !fs.existsSync(p) || !fs.statSync(p).isFile()) {
      return route.fulfill({ status: 404, body: 'not found' });
    }
    return route.fulfill({ status: 200, contentType: TYPES[path.extname(p)] || 'application/octet-stream',
      body: fs.readFileSync(p) });
  });
  if (o.bridge !== false) await page.addInitScript({ content: bridgeScript(o.bridge) });
  if (o.init) await page.addInitScript(o.init.fn, o.init.arg);
  if (o.clock) await page.clock.install();
  await page.goto(ORIGIN + '/' + file);
  return { page, context };
}

// The events the page emitted, as [name, value] pairs.
const emits = (page) => page.evaluate(() => window.__hub.log.filter((e) => e.kind === 'emit').map((e) => [e.event, e.value]));
const invokes = (page, name) => page.evaluate((n) => window.__hub.log.filter((e) => e.kind === 'invoke' && e.name === n)
  .map((e) => e.args), name);
const send = (page, event, value, to) => page.evaluate(([e, v, t]) => window.__hub.send(t, e, v), [event, value, to || null]);

// A 1 × 1 PNG and a skin bundle made of it.
const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';

function skinBundle(over) {
  const skin = Object.assign({
    formatVersion: 1,
    name: '小狐狸',
    cursor: { size: 32, hotspot: [48, 48], layers: [{ asset: 'assets/a.png', motion: 'float', duration: 800 },
      { asset: 'assets/b.png' }] },
  }, over);
  return { skin, images: { 'assets/a.png': PNG, 'assets/b.png': PNG, 'assets/c.png': PNG } };
}

module.exports = { launch, openPage, emits, invokes, send, PNG, skinBundle, ORIGIN };
