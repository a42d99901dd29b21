// The work card: injected, web and embedded hosts, and the engine it feeds.
const test = require('node:test');
const assert = require('node:assert/strict');
const { launch, openPage } = require('./support/browser.js');

const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';

let browser;
test.before(async () => { browser = await launch(); });
test.after(async () => { await browser.close(); });

function work(over = {}, skinOver = {}) {
  return Object.assign({
    id: 'a1b2', revision: 3, received: 3,
    bundle: {
      skin: Object.assign({
        formatVersion: 1, name: '<b>小猫</b>', author: 'Mi',
        cursor: { size: 32, hotspot: [48, 48], layers: [
          { asset: 'assets/a.png', motion: 'sway' },
          { asset: 'assets/a.png', actions: [{ event: 'click', duration: 3000, frames: [{ offset: 0 }, { offset: 1, angle: 30 }] }] }] },
        click: { asset: 'assets/a.png', count: 5 },
        trail: { asset: 'assets/a.png' },
        companion: { asset: 'assets/a.png', count: 2 },
        selection: { color: '#3366cc', asset: 'assets/a.png' },
      }, skinOver),
      images: { 'assets/a.png': PNG },
    },
  }, over);
}

async function board(query, options = {}) {
  const o = await openPage(browser, 'board.html' + query, Object.assign({ viewport: { width: 900, height: 1400 }, clock: false }, options));
  o.q = (fn, arg) => o.page.evaluate(fn, arg);
  // Polls from Node: the page's own timers may be stopped by the fake clock.
  o.until = async (fn) => {
    for (let i = 0; i < 200; i++) {
      if (await o.page.evaluate(fn)) return;
      await new Promise((r) => setTimeout(r, 25));
    }
    throw new Error('condition never held: ' + fn);
  };
  o.ready = () => o.q(() => window.QLOBoardReady.then(() => 'ok', (e) => 'failed: ' + (e && e.message ? e.message : e)));
  return o;
}

test('injected data: card, atlas, pointer and the engine around the real pointer', async () => {
  const o = await board('', { clock: true, setup: 'window.boardInput = ' + JSON.stringify(work()) + ';' });
  assert.equal(await o.ready(), 'ok');
  await o.until(() => document.getElementById('qlo-extra') !== null);
  assert.deepEqual(await o.q(() => [document.title, document.getElementById('name').textContent,
    document.getElementById('name').children.length, author.textContent, edition.textContent,
    Array.from(features.children).map((e) => e.textContent), hit.hidden, sample.hidden, atlas.hidden,
    Array.from(document.querySelectorAll('#stills figcaption')).map((e) => e.textContent),
    receipt.className, receipt.textContent, use.hidden, use.getAttribute('href'), document.getElementById('actual').style.width,
    document.querySelectorAll('#actual image').length]), [
    '<b>小猫</b> · Tumblewisp', '<b>小猫</b>', 0, '作者 · Mi', '作品版本 3',
    ['多图层', '环绕伴随', '移动轨迹', '点击效果', '划词装饰'], false, false, false,
    ['移动轨迹', '点击效果', '框选效果', '环绕伴随', '静止动作'],
    'ready', '已添加到 Tumblewisp · 我的皮肤', false, 'tumblewisp://skin/a1b2', '32px', 2]);
  // Hotspot [48, 48] at size 32 is clamped to (31, 31).
  assert.match(await o.q(() => document.getElementById('play').style.getPropertyValue('--play-cursor')), /\) 31 31, auto$/);

  // The engine runs on the card: companions, clicks, trail and selection band around the real pointer.
  const box = await o.page.locator('#play').boundingBox();
  await o.page.mouse.move(box.x + 40, box.y + 20);
  await o.page.mouse.move(box.x + 90, box.y + 30, { steps: 4 });
  await o.page.click('#hit');
  assert.deepEqual(await o.q(() => [document.querySelectorAll('#qlo-extra .qlo-comp').length,
    document.querySelectorAll('#qlo-extra .qlo-spark').length > 0, document.querySelectorAll('#qlo-extra img.skin-trail').length > 0,
    document.querySelector('#actual image:nth-of-type(2)').getAnimations().length]), [2, true, true, 1]);
  await o.page.locator('#sample').selectText();
  await o.until(() => document.getElementById('qlo-sel').classList.contains('qlo-on'));
  await o.page.mouse.move(box.x + box.width + 40, box.y - 40);
  await o.page.mouse.move(2, 2);
  assert.deepEqual(o.errors, []);
  await o.context.close();
});

test('a plain skin shows no labels, atlas, button or sample; a bad image fails the card', async () => {
  const plain = work({ revision: 0, received: 0, id: '' }, {
    click: undefined, trail: undefined, companion: undefined, selection: undefined, author: undefined,
    cursor: { hotspot: [0, 0], layers: [{ asset: 'assets/a.png' }] },
  });
  const o = await board('', { setup: 'window.boardInput = ' + JSON.stringify(plain) + ';' });
  assert.equal(await o.ready(), 'ok');
  assert.deepEqual(await o.q(() => [features.children.length, atlas.hidden, hit.hidden, sample.hidden, edition.textContent,
    receipt.textContent, receipt.className, use.hidden, getComputedStyle(author).display]),
  [0, true, true, true, '创作预览', '正在预览创作中的作品', '', true, 'none']);
  await o.context.close();

  const bad = work();
  bad.bundle.images['assets/a.png'] = 'R0lGODlhAQABAAAAACw=';
  const b = await board('', { setup: 'window.boardInput = ' + JSON.stringify(bad) + ';' });
  assert.equal(await b.ready(), 'failed: 皮肤图片无效');
  assert.deepEqual(await b.q(() => [document.getElementById('name').textContent, receipt.textContent,
    document.getElementById('qlo-cursor')]), ['无法打开作品卡', '皮肤图片无效', null]);
  await b.context.close();
});

test('web card watches the delivery until the computer has the work', async () => {
  const answers = [work({ received: 2 }), work({ received: 2 }), work({ received: 3 })];
  const auth = [];
  const routes = {
    'board-data': (route) => {
      auth.push(route.request().headers().authorization);
      const body = answers.length > 1 ? answers.shift() : answers[0];
      return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(body) });
    },
  };
  const o = await board('#tok.en%2F', { routes, clock: true });
  assert.equal(await o.ready(), 'ok');
  assert.deepEqual(await o.q(() => [receipt.textContent, receipt.className, use.hidden]), ['已上传，等待目标电脑接收', '', true]);
  await o.page.clock.runFor(5000);
  await o.until(() => true);
  assert.equal(await o.q(() => receipt.textContent), '已上传，等待目标电脑接收');
  await o.page.clock.runFor(5000);
  await o.until(() => receipt.className === 'ready');
  assert.deepEqual(await o.q(() => [receipt.textContent, use.hidden, use.getAttribute('href')]),
    ['已添加到 Tumblewisp · 我的皮肤', false, 'tumblewisp://skin/a1b2']);
  await o.page.clock.runFor(15000);
  await new Promise((r) => setTimeout(r, 100));
  assert.equal(auth.length, 3, 'the watch stopped');
  assert.ok(auth.every((h) => h === 'Bearer tok.en%2F'));
  await o.context.close();

  const failing = await board('#t', { routes: { 'board-data': (r) => r.fulfill({ status: 403, body: '' }) } });
  assert.equal(await failing.ready(), 'failed: 作品卡暂时无法打开，请检查链接或网络连接。');
  await failing.context.close();
});

test('embedded in the settings page: data through the parent bridge, use posts to the parent', async () => {
  const o = await openPage(browser, 'settings.html', { bridge: 'settings', clock: false, viewport: { width: 800, height: 900 } });
  await o.page.evaluate((w) => {
    __hub.command('skin_board', (a) => (a.id === 'skin-a1b2' ? w : Promise.reject('皮肤不存在')));
    __hub.command('skin_bundle', () => w.bundle);
    __hub.send(null, 'qlo:state', { enabled: true, preferences: { pack: 'brand' }, skins: [['skin-a1b2', 'Cat']], version: '0.9.4' });
  }, work());
  await o.page.click('.view-work');
  const frame = o.page.frameLocator('#work-content iframe');
  await frame.locator('#receipt.ready').waitFor();
  assert.equal(await frame.locator('#name').textContent(), '<b>小猫</b>');
  assert.equal(await o.page.evaluate(() => __hub.log.filter((e) => e.kind === 'invoke' && e.name === 'skin_board').map((e) => e.args.id).join()),
    'skin-a1b2');
  await frame.locator('#use').click();
  await o.page.waitForFunction(() => !document.getElementById('work-dialog').open);
  assert.deepEqual(await o.page.evaluate(() => __hub.log.filter((e) => e.kind === 'emit' && e.event === 'qlo:ui_use_skin').map((e) => e.value)),
    ['skin-a1b2']);
  assert.deepEqual(o.errors, []);
  await o.context.close();
});
