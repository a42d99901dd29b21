// The settings page in chromium with the bridge double: start order, snapshot rendering, the
// events of its controls, the shortcut editor and the cursor preview.
const test = require('node:test');
const assert = require('node:assert/strict');
const H = require('./settings-support/harness.js');

let browser;
test.before(async () => { browser = await H.launch(); });
test.after(async () => { if (browser) await browser.close(); });

const DEFAULTS = {
  cycle: 'Ctrl+Alt+KeyC', toggle_enabled: 'Ctrl+Alt+KeyX', precision: 'Ctrl+Alt+KeyF',
  hide_real: 'Ctrl+Alt+KeyH', spotlight: 'Ctrl+Alt+KeyS', sel_hi: 'Ctrl+Alt+KeyD',
};

function snapshot(over) {
  return Object.assign({
    enabled: true, pack: 'brand', hide_real: false, spotlight: false, present_auto: false, sel_hi: false,
    precision: false, autostart: false, lerp: 0.55, scale: 1,
    preferences: { lerp: 0.55, scale: 1, pack: 'brand', enabled: true, hide_real: false, spotlight: false,
      present_auto: false, sel_hi: false, precision: false },
    skins: [], version: '0.9.4',
    shortcuts: { bindings: Object.assign({}, DEFAULTS), errors: {}, defaults: Object.assign({}, DEFAULTS), mac: false },
  }, over);
}

async function open(opts) {
  const { page, context } = await H.openPage(browser, 'settings.html', opts);
  await page.waitForFunction(() => window.__hub.log.some((e) => e.kind === 'emit' && e.event === 'qlo:ui_request'));
  return { page, context };
}

const text = (page, sel) => page.locator(sel).first().textContent();
const lastEmit = async (page) => (await H.emits(page)).pop();

test('start: every listener registered before the request; before a snapshot only pack cards and sliders send',
  async () => {
    const { page, context } = await open({ bridge: { registrationDelay: 20 } });
    const log = await page.evaluate(() => window.__hub.log.map((e) => [e.kind, e.event]));
    const registered = log.filter((e) => e[0] === 'registered').map((e) => e[1]);
    assert.deepEqual(registered, ['qlo:skin_error', 'qlo:skin_updated', 'qlo:operation_error', 'qlo:state']);
    const request = log.findIndex((e) => e[0] === 'emit');
    assert.equal(log[request][1], 'qlo:ui_request');
    assert.ok(log.slice(request).every((e) => e[0] !== 'registered'));
    assert.equal(await text(page, '#sv'), '—');
    assert.equal(await text(page, '.shortcut-key'), '加载中');

    await page.click('#master');
    await page.click('#spotlight');
    await page.click('.pack[data-id="zen"]');
    assert.deepEqual(await H.emits(page), [['qlo:ui_request', {}], ['qlo:ui_pack', 'zen']]);
    await context.close();
  });

test('snapshot: switches, selection, sliders, version, skins with pictures and a guarded name', async () => {
  const B = H.skinBundle();
  B.skin.cursor.layers.push({ asset: 'assets/missing.png', motion: 'sway' });
  const { page, context } = await open({ bridge: { bundles: { 'skin-1': B } } });
  const skins = [['skin-1', '小狐狸'], ['skin-2', '<img src=x onerror="window.__pwned=1">']];
  await H.send(page, 'qlo:state', snapshot({
    enabled: false, hide_real: true, autostart: true, lerp: 0.57, scale: 1,
    preferences: { pack: 'skin-1' }, skins,
  }));
  await page.waitForSelector('#custom-skins .skin-icon img');

  const sw = await page.$$eval('[role=switch]', (els) => els.map((e) => [e.id, e.classList.contains('on'),
    e.getAttribute('aria-checked')]));
  assert.deepEqual(sw, [['master', false, 'false'], ['sel_hi', false, 'false'], ['hide_real', true, 'true'],
    ['precision', false, 'false'], ['spotlight', false, 'false'], ['present_auto', false, 'false'],
    ['autostart', true, 'true']]);
  assert.deepEqual(await page.$$eval('.pack.sel', (els) => els.map((e) => e.dataset.id)), ['skin-1']);
  assert.deepEqual(await page.$$eval('.pack', (els) => els.map((e) => e.getAttribute('aria-pressed'))),
    ['false', 'false', 'false', 'false', 'false', 'false', 'true', 'false']);
  // The slider snaps to its step; the text keeps the snapshot's value.
  assert.equal(await page.$eval('#lerp', (e) => e.value), '55');
  assert.equal(await text(page, '#lv'), '0.57');
  assert.equal(await text(page, '#sv'), '1.0×');
  assert.equal(await text(page, '#ver'), 'Tumblewisp v0.9.4');

  const icons = await page.$$eval('#custom-skins .skin-icon img', (els) => els.map((e) =>
    [e.dataset.motion, e.style.getPropertyValue('--duration'), e.alt]));
  assert.deepEqual(icons, [['float', '800ms', ''], ['still', '1200ms', '']]);
  assert.deepEqual(await page.$$eval('.view-work', (els) => els.map((e) => e.getAttribute('aria-label'))),
    ['查看作品：小狐狸', '查看作品：' + skins[1][1]]);
  assert.equal(await page.$eval('.pack[data-id="skin-2"]', (e) => [e.textContent, e.querySelector('img')].join('|')),
    skins[1][1] + '|');
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal((await H.invokes(page, 'skin_bundle')).length, 2);

  // Same list: nothing fetched again.
  await H.send(page, 'qlo:state', snapshot({ enabled: false, skins }));
  await H.send(page, 'qlo:state', snapshot({ enabled: false, skins, lerp: 0.1 }));
  assert.equal(await text(page, '#lv'), '0.10');
  assert.equal(await page.$eval('#lerp', (e) => e.value), '15');
  assert.equal((await H.invokes(page, 'skin_bundle')).length, 2);

  await H.send(page, 'qlo:operation_error', '灵敏度超出允许范围');
  await H.send(page, 'qlo:skin_error', 'skin-1 皮肤图片无效');
  await page.waitForFunction(() => document.getElementById('qlo-message').textContent === '灵敏度超出允许范围');
  assert.equal(await text(page, '#skin-info'), '同步失败：skin-1 皮肤图片无效');

  // 200 characters without a break point wrap inside the window.
  await H.send(page, 'qlo:skin_error', 'x'.repeat(200));
  await page.waitForFunction(() => document.getElementById('skin-info').textContent.endsWith('x'.repeat(200)));
  const box = await page.evaluate(() => {
    const info = document.getElementById('skin-info');
    const r = info.getBoundingClientRect();
    return { right: r.right, scroll: info.scrollWidth, client: info.clientWidth, page: document.documentElement.scrollWidth,
      width: window.innerWidth, height: r.height };
  });
  assert.ok(box.scroll <= box.client && box.right <= box.width && box.page <= box.width, JSON.stringify(box));
  assert.ok(box.height > 30, JSON.stringify(box));  // more than one line
  assert.deepEqual(page.errors || [], []);
  await context.close();
});

test('skins: a new, renamed, updated or removed skin changes its own card; each bundle is fetched once per change',
  async () => {
    const bundles = { 'skin-a': H.skinBundle({ name: 'A' }), 'skin-b': H.skinBundle({ name: 'B' }),
      'skin-c': H.skinBundle({ name: 'C' }), 'skin-ab': H.skinBundle({ name: 'AB' }) };
    const { page, context } = await open({ bridge: { bundles } });
    const fetched = async () => (await H.invokes(page, 'skin_bundle')).map((a) => a.id);
    const tiles = () => page.$$eval('#custom-skins .work-tile .pack', (els) => els.map((e) =>
      [e.dataset.id, e.querySelector('.qlo-name').textContent, e.querySelectorAll('.skin-icon').length]));
    // Marks every card node and icon node present now; a later check tells which were replaced.
    const mark = () => page.evaluate(() => {
      window.__marked = [...document.querySelectorAll('#custom-skins .pack, #custom-skins .skin-icon')];
    });
    const replaced = () => page.evaluate(() => window.__marked.filter((n) => !n.isConnected).length);
    // The double answers within microtasks: one task later every answer has landed.
    const settled = async (n) => {
      await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
      await page.waitForFunction((k) => document.querySelectorAll('#custom-skins .skin-icon').length === k, n);
    };

    await H.send(page, 'qlo:state', snapshot({ skins: [['skin-a', 'A'], ['skin-b', 'B']] }));
    await settled(2);
    await mark();

    const steps = [
      // [what happens, events, cards afterwards, fetches it adds, nodes replaced]
      ['a new skin: announced, then listed', [['qlo:skin_updated', 'skin-c'],
        ['qlo:state', [['skin-a', 'A'], ['skin-b', 'B'], ['skin-c', 'C']]]],
      [['skin-a', 'A', 1], ['skin-b', 'B', 1], ['skin-c', 'C', 1]], ['skin-c'], 0],
      ['a new skin between two others', [['qlo:state', [['skin-a', 'A'], ['skin-ab', 'AB'], ['skin-b', 'B'], ['skin-c', 'C']]]],
        [['skin-a', 'A', 1], ['skin-ab', 'AB', 1], ['skin-b', 'B', 1], ['skin-c', 'C', 1]], ['skin-ab'], 0],
      ['the same list again', [['qlo:state', [['skin-a', 'A'], ['skin-ab', 'AB'], ['skin-b', 'B'], ['skin-c', 'C']]]],
        [['skin-a', 'A', 1], ['skin-ab', 'AB', 1], ['skin-b', 'B', 1], ['skin-c', 'C', 1]], [], 0],
      ['an updated skin: its icon only, then its new name', [['qlo:skin_updated', 'skin-b'],
        ['qlo:state', [['skin-a', 'A'], ['skin-ab', 'AB'], ['skin-b', 'B2'], ['skin-c', 'C']]]],
      [['skin-a', 'A', 1], ['skin-ab', 'AB', 1], ['skin-b', 'B2', 1], ['skin-c', 'C', 1]], ['skin-b'], 1],
      ['announcements of no listed skin', [['qlo:skin_updated', 'skin-zz'], ['qlo:skin_updated', 7]],
        [['skin-a', 'A', 1], ['skin-ab', 'AB', 1], ['skin-b', 'B2', 1], ['skin-c', 'C', 1]], [], 0],
      ['a skin no longer listed', [['qlo:state', [['skin-a', 'A'], ['skin-b', 'B2'], ['skin-c', 'C']]]],
        [['skin-a', 'A', 1], ['skin-b', 'B2', 1], ['skin-c', 'C', 1]], [], 2],
    ];
    let before = await fetched();
    for (const [what, events, cards, adds, gone] of steps) {
      for (const [name, value] of events) {
        await H.send(page, name, name === 'qlo:state' ? snapshot({ skins: value }) : value);
      }
      await settled(cards.length);
      assert.deepEqual(await tiles(), cards, what);
      const now = await fetched();
      assert.deepEqual(now.slice(before.length), adds, what);
      assert.equal(await replaced(), gone, what);
      before = now;
      await mark();
    }
    assert.deepEqual(await page.$$eval('#custom-skins .view-work', (els) => els.map((e) => e.getAttribute('aria-label'))),
      ['查看作品：A', '查看作品：B2', '查看作品：C']);
    assert.deepEqual(page.errors || [], []);
    await context.close();
  });

// With many skins the page asks only for the pictures of the cards in view (or near it); an
// updated skin out of view is fetched when its card comes into view.
test('skins: pictures are fetched for the cards in view', async () => {
  const bundles = {};
  const skins = [];
  for (let i = 0; i < 200; i++) {
    const id = 'skin-' + String(i).padStart(3, '0');
    bundles[id] = H.skinBundle({ name: id });
    skins.push([id, id]);
  }
  const { page, context } = await open({ bridge: { bundles } });
  const fetched = async () => (await H.invokes(page, 'skin_bundle')).map((a) => a.id);
  const icons = () => page.$$eval('#custom-skins .skin-icon', (els) => els.length);
  await H.send(page, 'qlo:state', snapshot({ skins }));
  await page.waitForFunction(() => document.querySelectorAll('#custom-skins .skin-icon').length > 0);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const first = await fetched();
  assert.ok(first.length > 0 && first.length < 60, String(first.length));
  assert.equal(await icons(), first.length);
  assert.ok(first.includes('skin-000') && !first.includes('skin-199'));

  // An update of a card out of view waits for it; one in view is fetched at once.
  await H.send(page, 'qlo:skin_updated', 'skin-199');
  await H.send(page, 'qlo:skin_updated', 'skin-000');
  await page.waitForFunction((n) => window.__hub.log.filter((e) => e.kind === 'invoke' && e.name === 'skin_bundle').length > n,
    first.length);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  assert.deepEqual((await fetched()).slice(first.length), ['skin-000']);

  await page.$eval('.pack[data-id="skin-199"]', (e) => e.scrollIntoView({ behavior: 'instant' }));
  await page.waitForFunction(() => document.querySelector('.pack[data-id="skin-199"] .skin-icon') !== null);
  const later = (await fetched()).slice(first.length + 1);
  assert.equal(later.filter((id) => id === 'skin-199').length, 1);
  assert.ok(later.length < 60, String(later.length));
  assert.deepEqual(page.errors || [], []);
  await context.close();
});

test('controls: switches, keys on a switch, sliders, cards, support and quit send their events', async () => {
  const { page, context } = await open();
  await H.send(page, 'qlo:state', snapshot());
  await page.waitForFunction(() => document.getElementById('ver').textContent === 'Tumblewisp v0.9.4');

  await page.click('#spotlight');
  assert.deepEqual(await lastEmit(page), ['qlo:ui_toggle', 'spotlight']);
  // The page never flips a switch itself.
  assert.equal(await page.$eval('#spotlight', (e) => e.classList.contains('on')), false);
  await page.focus('#autostart');
  await page.keyboard.press('Space');
  assert.deepEqual(await lastEmit(page), ['qlo:ui_toggle', 'autostart']);
  await page.focus('#master');
  await page.keyboard.press('Enter');
  assert.deepEqual(await lastEmit(page), ['qlo:ui_enabled', 'master']);

  await page.focus('#scale');
  await page.keyboard.press('ArrowRight');
  assert.deepEqual(await lastEmit(page), ['qlo:ui_scale', 1.1]);
  assert.equal(await text(page, '#sv'), '1.1×');
  assert.match(await page.$eval('#scale', (e) => e.style.background), /30%/);
  // A snapshot leaves the focused slider alone but shows its own value.
  await H.send(page, 'qlo:state', snapshot({ scale: 2 }));
  await page.waitForFunction(() => document.getElementById('sv').textContent === '2.0×');
  assert.equal(await page.$eval('#scale', (e) => e.value), '110');
  await page.$eval('#scale', (e) => { e.value = '250'; });
  const before = (await H.emits(page)).length;
  await page.keyboard.press('ArrowRight');
  assert.equal((await H.emits(page)).length, before);

  await page.focus('#lerp');
  await page.keyboard.press('ArrowLeft');
  assert.deepEqual(await lastEmit(page), ['qlo:ui_lerp', 0.5]);
  assert.equal(await text(page, '#lv'), '0.50');

  await page.click('.pack[data-id="orange"]');
  assert.deepEqual(await lastEmit(page), ['qlo:ui_pack', 'orange']);
  await page.click('#support');
  assert.deepEqual(await lastEmit(page), ['qlo:ui_support', {}]);
  await page.click('#quit');
  assert.deepEqual(await lastEmit(page), ['qlo:ui_quit', {}]);

  // A card's live preview lives while the card is hovered.
  await page.hover('.pack[data-id="poop"]');
  await page.waitForSelector('.pack[data-id="poop"].previewing iframe.pack-preview[src="pack-preview.html?pack=poop"]');
  await page.hover('#ver');
  await page.waitForFunction(() => !document.querySelector('.pack-preview, .previewing'));
  await context.close();
});

test('shortcut editor: record, refuse, save, reject, cancel, clear and reported errors', async () => {
  const { page, context } = await open();
  await H.send(page, 'qlo:state', snapshot());
  const keyOf = (i) => page.locator('.shortcut-key').nth(i);
  const msg = () => text(page, '#shortcut-message');
  await page.evaluate(() => { document.getElementById('shortcut-panel').open = true; });
  await page.waitForFunction(() => document.querySelector('.shortcut-key').textContent === 'Ctrl + Alt + C');
  assert.equal(await page.$eval('#shortcut-emergency', (e) => e.hidden), false);

  await keyOf(0).click();
  await page.waitForFunction(() => document.querySelector('.shortcut-key.recording'));
  assert.deepEqual(await H.invokes(page, 'shortcut_record'), [{ recording: true }]);
  assert.equal(await keyOf(0).textContent(), '请按下组合键…');
  assert.equal(await msg(), '按下新的快捷键；Esc 取消');

  const refusals = [
    ['Shift+KeyA', '请按修饰键 + 普通按键，或单独 F1–F24'],
    ['Control+Alt+KeyR', 'Ctrl+Alt+R 已保留用于应急恢复鼠标'],
    ['Alt+Control+KeyX', '已用于「暂停 / 恢复特效」，请换一个组合键'],
  ];
  for (const [k, want] of refusals) {
    await page.keyboard.press(k);
    assert.equal(await msg(), want, k);
  }
  // Space does not press the focused key button while recording.
  await page.keyboard.press('Control+Space');
  await page.waitForFunction(() => document.getElementById('shortcut-message').textContent === '已保存，立即生效');
  const saved = await H.invokes(page, 'shortcut_save');
  assert.deepEqual(saved, [{ bindings: Object.assign({}, DEFAULTS, { cycle: 'Ctrl+Space' }) }]);
  assert.deepEqual((await H.invokes(page, 'shortcut_record')).pop(), { recording: false });
  assert.equal(await keyOf(0).textContent(), 'Ctrl + Space');
  assert.match(await text(page, '#shortcut-summary'), /^快捷键：切换下一套装 Ctrl \+ Space · 暂停 \/ 恢复特效 Ctrl \+ Alt \+ X/);

  // A save the native side refuses shows its text and keeps the bindings on screen.
  await page.evaluate(() => window.__hub.command('shortcut_save', () => { throw '该组合键无法使用，请换一个'; }));
  await keyOf(2).click();
  await page.waitForFunction(() => document.querySelectorAll('.shortcut-key')[2].classList.contains('recording'));
  await page.keyboard.press('F5');
  await page.waitForFunction(() => document.getElementById('shortcut-message').textContent === '该组合键无法使用，请换一个');
  await page.waitForFunction(() => !document.querySelector('.shortcut-key:disabled'));
  assert.equal(await keyOf(2).textContent(), 'Ctrl + Alt + F');

  // Escape cancels; a record request that fails shows its text.
  await keyOf(1).click();
  await page.waitForFunction(() => document.querySelector('.shortcut-key.recording'));
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => document.getElementById('shortcut-message').textContent === '已取消录入');
  assert.equal(await page.$('.shortcut-key.recording'), null);
  await page.evaluate(() => window.__hub.command('shortcut_record', (a) => {
    if (a.recording) throw '暂时无法释放快捷键，请重试';
    return null;
  }));
  await keyOf(1).click();
  await page.waitForFunction(() => document.getElementById('shortcut-message').textContent === '暂时无法释放快捷键，请重试');
  assert.equal(await page.$('.shortcut-key.recording'), null);
  await page.evaluate(() => window.__hub.command('shortcut_record', () => null));

  // Clearing saves the action without a shortcut.
  await page.evaluate(() => window.__hub.command('shortcut_save', () => null));
  await page.locator('.shortcut-clear').nth(5).click();
  await page.waitForFunction(() => document.querySelectorAll('.shortcut-key')[5].textContent === '未设置');
  assert.equal((await H.invokes(page, 'shortcut_save')).pop().bindings.sel_hi, '');
  assert.equal(await page.locator('.shortcut-clear').nth(5).isDisabled(), true);
  assert.doesNotMatch(await text(page, '#shortcut-summary'), /划词高亮/);

  // Reported errors are joined and reopen the panel.
  await page.evaluate(() => { document.getElementById('shortcut-panel').open = false; });
  await H.send(page, 'qlo:state', snapshot({ shortcuts: { bindings: DEFAULTS, defaults: DEFAULTS, mac: false,
    errors: { config: '保存的快捷键配置无效，已使用默认配置', emergency: '应急恢复键 Ctrl+Alt+R 无法注册，可通过托盘恢复鼠标' } } }));
  await page.waitForFunction(() => document.getElementById('shortcut-panel').open);
  assert.equal(await msg(), '保存的快捷键配置无效，已使用默认配置；应急恢复键 Ctrl+Alt+R 无法注册，可通过托盘恢复鼠标');

  // Reset saves the reported defaults; losing the window focus while recording cancels.
  await page.click('#shortcut-reset');
  await page.waitForFunction(() => document.getElementById('shortcut-message').textContent === '已保存，立即生效');
  assert.deepEqual((await H.invokes(page, 'shortcut_save')).pop(), { bindings: DEFAULTS });
  await keyOf(3).click();
  await page.waitForFunction(() => document.querySelector('.shortcut-key.recording'));
  await page.evaluate(() => window.dispatchEvent(new Event('blur')));
  await page.waitForFunction(() => document.getElementById('shortcut-message').textContent === '已取消录入');
  assert.deepEqual(page.errors || [], []);
  await context.close();
});

test('shortcut editor: a combination held elsewhere is pointed out, a stored one that failed names its row', async () => {
  const { page, context } = await open();
  await H.send(page, 'qlo:state', snapshot({ shortcuts: { bindings: DEFAULTS, defaults: DEFAULTS, mac: false,
    errors: { spotlight: '该组合键无法使用，请换一个' } } }));
  await page.waitForFunction(() => document.getElementById('shortcut-panel').open);
  assert.equal(await text(page, '#shortcut-message'), '演示模式：该组合键无法使用，请换一个');
  await H.send(page, 'qlo:state', snapshot());

  await page.locator('.shortcut-key').nth(4).click();
  await page.waitForFunction(() => document.querySelector('.shortcut-key.recording'));
  // Another client's grab takes the key itself: the page sees only the modifiers, and when the
  // grab takes their releases too, not even those.
  const taken = () => document.getElementById('shortcut-message').textContent ===
    '只收到修饰键：若按下了组合键，它已被其他程序或窗口管理器占用，请换一个';
  await page.keyboard.down('Control');
  await page.keyboard.down('Alt');
  await page.keyboard.up('Alt');
  await page.keyboard.up('Control');
  await page.waitForFunction(taken);
  await page.keyboard.press('Shift+KeyA');
  assert.equal(await text(page, '#shortcut-message'), '请按修饰键 + 普通按键，或单独 F1–F24');
  await page.keyboard.down('Control');
  await page.keyboard.down('Alt');
  await page.waitForFunction(taken);
  await page.keyboard.up('Alt');
  await page.keyboard.up('Control');
  assert.ok(await page.$('.shortcut-key.recording'), 'recording goes on');
  assert.deepEqual(await H.invokes(page, 'shortcut_save'), []);
  assert.deepEqual(page.errors || [], []);
  await context.close();
});

test('without a notification area the page says how to come back to it and how to quit', async () => {
  const { page, context } = await open();
  const notice = () => page.evaluate(() => {
    const e = document.getElementById('tray-missing');
    return e && !e.hidden && e.getBoundingClientRect().height > 0 ? e.textContent : '';
  });
  await H.send(page, 'qlo:state', snapshot());
  await page.waitForFunction(() => document.getElementById('ver').textContent === 'Tumblewisp v0.9.4');
  assert.equal(await notice(), '');
  await H.send(page, 'qlo:state', snapshot({ tray_missing: true }));
  await page.waitForFunction(() => !document.getElementById('tray-missing').hidden);
  assert.equal(await notice(), '没有找到通知区域（系统托盘），托盘图标无法显示。关闭本窗口后 Tumblewisp 仍在运行：' +
    '再次启动 Tumblewisp 即可回到这里；要退出，请点击窗口底部的“退出应用”。');
  // In view as the window opens, above everything else.
  assert.ok(await page.evaluate(() => document.getElementById('tray-missing').getBoundingClientRect().top < 120));
  await H.send(page, 'qlo:state', snapshot());
  await page.waitForFunction(() => document.getElementById('tray-missing').hidden);
  assert.deepEqual(page.errors || [], []);
  await context.close();
});

test('shortcut editor: a refused shortcut keeps its row marked until the row changes', async () => {
  const { page, context } = await open();
  const marks = () => page.evaluate(() => [...document.querySelectorAll('.shortcut-row')].map((r) => {
    const note = r.querySelector('.shortcut-note');
    return r.classList.contains('refused') && !note.hidden ? note.textContent : '';
  }));
  const msg = () => text(page, '#shortcut-message');
  const keyOf = (i) => page.locator('.shortcut-key').nth(i);
  // Taken by another program at the start.
  await H.send(page, 'qlo:state', snapshot({ shortcuts: { bindings: DEFAULTS, defaults: DEFAULTS, mac: false,
    errors: { spotlight: '该组合键无法使用，请换一个' } } }));
  await page.waitForFunction(() => document.getElementById('shortcut-panel').open);
  assert.deepEqual(await marks(), ['', '', '', '', '该组合键无法使用，请换一个', '']);
  assert.equal(await keyOf(4).getAttribute('aria-invalid'), 'true');
  assert.match(await text(page, '#shortcut-summary'), / · 演示模式 Ctrl \+ Alt \+ S（无法使用） · 划词高亮 Ctrl \+ Alt \+ D$/);
  assert.doesNotMatch(await text(page, '#shortcut-summary'), /F（无法使用）/);
  // Later messages replace the notice; the row keeps its mark.
  await keyOf(0).click();
  await page.waitForFunction(() => document.querySelector('.shortcut-key.recording'));
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => document.getElementById('shortcut-message').textContent === '已取消录入');
  assert.deepEqual(await marks(), ['', '', '', '', '该组合键无法使用，请换一个', '']);

  // A combination the native side refuses to save marks its row too, with the keys tried.
  await page.evaluate(() => window.__hub.command('shortcut_save', () => { throw '该组合键无法使用，请换一个'; }));
  await keyOf(2).click();
  await page.waitForFunction(() => document.querySelectorAll('.shortcut-key')[2].classList.contains('recording'));
  await page.keyboard.press('F5');
  await page.waitForFunction(() => document.getElementById('shortcut-message').textContent === '该组合键无法使用，请换一个');
  await page.waitForFunction(() => !document.querySelector('.shortcut-key:disabled'));
  await keyOf(1).click();
  await page.waitForFunction(() => document.querySelector('.shortcut-key.recording'));
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => document.getElementById('shortcut-message').textContent === '已取消录入');
  assert.deepEqual(await marks(), ['', '', 'F5：该组合键无法使用，请换一个', '', '该组合键无法使用，请换一个', '']);

  // A save that fails for another reason says so but marks no row: the combination may be fine.
  for (const failure of ['保存失败，已恢复原快捷键', '暂时无法释放快捷键，请重试']) {
    await page.evaluate((f) => window.__hub.command('shortcut_save', () => { throw f; }), failure);
    await keyOf(3).click();
    await page.waitForFunction(() => document.querySelectorAll('.shortcut-key')[3].classList.contains('recording'));
    await page.keyboard.press('F7');
    await page.waitForFunction((f) => document.getElementById('shortcut-message').textContent === f, failure);
    await page.waitForFunction(() => !document.querySelector('.shortcut-key:disabled'));
    assert.deepEqual(await marks(), ['', '', 'F5：该组合键无法使用，请换一个', '', '该组合键无法使用，请换一个', ''], failure);
    assert.equal(await keyOf(3).getAttribute('aria-invalid'), null);
  }

  // A new shortcut for the row ends its mark at once; the other row keeps its own.
  await page.evaluate(() => window.__hub.command('shortcut_save', () => null));
  await keyOf(4).click();
  await page.waitForFunction(() => document.querySelectorAll('.shortcut-key')[4].classList.contains('recording'));
  await page.keyboard.press('F6');
  await page.waitForFunction(() => document.getElementById('shortcut-message').textContent === '已保存，立即生效');
  assert.deepEqual(await marks(), ['', '', 'F5：该组合键无法使用，请换一个', '', '', '']);
  assert.equal(await keyOf(4).getAttribute('aria-invalid'), null);
  await page.locator('.shortcut-clear').nth(2).click();
  await page.waitForFunction(() => document.querySelectorAll('.shortcut-key')[2].textContent === '未设置');
  assert.deepEqual(await marks(), ['', '', '', '', '', '']);
  assert.equal(await msg(), '已保存，立即生效');
  assert.deepEqual(page.errors || [], []);
  await context.close();
});

test('cursor preview: pack pictures as the pointer while effects are off, click effects in a frame', async () => {
  const { page, context } = await open({ bridge: { bundles: {} }, clock: true });
  // Frozen time: the effect frame stays until the test moves the clock on.
  await page.clock.pauseAt(Date.now() + 60000);
  await H.send(page, 'qlo:state', snapshot({ enabled: false, skins: [['skin-9', 'S']] }));
  await page.waitForFunction(() => document.body.classList.contains('settings-preview'));
  const pointer = () => page.evaluate(() => document.body.style.getPropertyValue('--settings-pointer'));
  assert.match(await pointer(), /^url\("data:image\/svg\+xml,[^"]+"\) 12 12, auto$/);
  // The picture decodes as a 38 px image.
  const size = await page.evaluate(async (v) => {
    const img = new Image();
    img.src = v.slice(5, v.indexOf('")'));
    await img.decode();
    return [img.naturalWidth, img.naturalHeight];
  }, await pointer());
  assert.deepEqual(size, [38, 38]);

  await page.hover('.pack[data-id="gun"]');
  await page.hover('#ver');
  assert.match(await pointer(), /\) 7 15, auto$/);
  await page.hover('.pack[data-id="skin-9"]');
  assert.match(await pointer(), /\) 7 15, auto$/);

  // Keyboard activation plays nothing.
  await page.focus('#spotlight');
  await page.keyboard.press('Space');
  assert.equal(await page.$('.settings-effects'), null);

  await page.mouse.click(100, 400);
  await page.mouse.click(120, 420);
  await page.waitForSelector('body > iframe.settings-effects[src="pack-preview.html?pack=brand&effects=1"]');
  assert.equal(await page.$$eval('iframe.settings-effects', (f) => f.length), 1);
  // The effect frame got the clicks once loaded: the engine there drew its particles.
  const frame = await (await page.$('iframe.settings-effects')).contentFrame();
  await frame.waitForFunction(() => document.querySelector('#qlo-extra .qlo-particle'));
  // 1250 ms after the last click the frame goes.
  await page.clock.runFor(1300);
  await page.waitForFunction(() => !document.querySelector('body > .settings-effects'));
  // The modal work dialog gets a frame of its own.
  await page.click('.view-work');
  const box = await page.locator('#work-dialog').boundingBox();
  await page.mouse.click(box.x + 20, box.y + 20);
  await page.waitForSelector('#work-dialog > iframe.settings-effects');

  await H.send(page, 'qlo:state', snapshot({ enabled: true, skins: [['skin-9', 'S']] }));
  await page.waitForFunction(() => !document.body.classList.contains('settings-preview') &&
    !document.querySelector('.settings-effects'));
  await context.close();
});
