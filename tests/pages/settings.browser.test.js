// The settings page with its shortcut editor and cursor preview, driven through the bridge double.
const test = require('node:test');
const assert = require('node:assert/strict');
const { launch, openPage } = require('./support/browser.js');

const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';

let browser;
test.before(async () => { browser = await launch(); });
test.after(async () => { await browser.close(); });

function snapshot(over = {}) {
  return Object.assign({
    enabled: true, pack: 'orange', hide_real: false, spotlight: true, present_auto: false, sel_hi: false,
    precision: false, autostart: true, lerp: 0.55, scale: 1, preferences: { pack: 'orange' },
    skins: [['skin-1', 'Cat'], ['skin-2', 'Dog']], version: '0.9.4',
    shortcuts: {
      bindings: { cycle: 'Ctrl+Alt+KeyC', toggle_enabled: 'Ctrl+Alt+KeyX', precision: 'Ctrl+Alt+KeyF',
        hide_real: 'Ctrl+Alt+KeyH', spotlight: 'Ctrl+Alt+KeyS', sel_hi: 'Ctrl+Alt+KeyD' },
      errors: {},
      defaults: { cycle: 'Ctrl+Alt+KeyC', toggle_enabled: 'Ctrl+Alt+KeyX', precision: 'Ctrl+Alt+KeyF',
        hide_real: 'Ctrl+Alt+KeyH', spotlight: 'Ctrl+Alt+KeyS', sel_hi: 'Ctrl+Alt+KeyD' },
      mac: false,
    },
  }, over);
}

async function settings(options = {}) {
  const o = await openPage(browser, 'settings.html', Object.assign({ bridge: 'settings', viewport: { width: 420, height: 900 } }, options));
  const { page } = o;
  o.tick = (ms) => page.clock.runFor(ms);
  o.q = (fn, arg) => page.evaluate(fn, arg);
  o.state = (s) => page.evaluate((v) => { __hub.send(null, 'qlo:state', v); }, s);
  o.emits = () => page.evaluate(() => __hub.log.filter((e) => e.kind === 'emit').map((e) => [e.event, e.value]));
  o.invokes = () => page.evaluate(() => __hub.log.filter((e) => e.kind === 'invoke').map((e) => [e.name, e.args]));
  o.clearLog = () => page.evaluate(() => { __hub.log.length = 0; });
  await page.evaluate((png) => {
    window.__saved = [];
    __hub.command('skin_bundle', (a) => (a.id === 'skin-2' ? Promise.reject('皮肤不存在') : {
      skin: { cursor: { layers: [{ asset: 'assets/a.png', motion: 'float' }, { asset: 'assets/a.png', duration: 700 }] } },
      images: { 'assets/a.png': png },
    }));
    __hub.command('shortcut_record', () => null);
    __hub.command('shortcut_save', (a) => { window.__saved.push(a.bindings); return null; });
  }, PNG);
  await o.tick(200);
  return o;
}

test('start: listeners awaited in order, then the request; early clicks', async () => {
  const o = await settings({ registrationDelay: 20 });
  const log = await o.q(() => __hub.log.filter((e) => e.kind !== 'invoke').map((e) => [e.kind, e.event, e.target]));
  assert.deepEqual(log, [
    ['listen', 'qlo:skin_error', null], ['registered', 'qlo:skin_error', undefined],
    ['listen', 'qlo:skin_updated', null], ['registered', 'qlo:skin_updated', undefined],
    ['listen', 'qlo:operation_error', null], ['registered', 'qlo:operation_error', undefined],
    ['listen', 'qlo:state', null], ['registered', 'qlo:state', undefined],
    ['emit', 'qlo:ui_request', undefined]]);
  assert.deepEqual(await o.q(() => Array.from(document.querySelectorAll('#packs .pack')).map((c) =>
    [c.dataset.id, c.getAttribute('aria-label'), c.textContent])), [
    ['brand', '选择默认套装', '默认'], ['orange', '选择橘子套装', '橘子'], ['poop', '选择恶搞1套装', '恶搞1'],
    ['gun', '选择恶搞2套装', '恶搞2'], ['zen', '选择佛系套装', '佛系'], ['plain', '选择素颜套装', '素颜']]);
  assert.deepEqual(await o.q(() => ['sv', 'lv', 'ver'].map((id) => document.getElementById(id).textContent)), ['—', '—', 'Tumblewisp']);
  await o.clearLog();
  await o.page.click('#master');
  await o.page.click('#spotlight');
  await o.page.click('#packs .pack[data-id="gun"]');
  assert.deepEqual(await o.emits(), [['qlo:ui_pack', 'gun']]);
  await o.context.close();
});

test('snapshot rendering, switches, sliders, messages and the skin grid', async () => {
  const o = await settings();
  await o.state(snapshot({ lerp: 0.57, scale: 0.1 }));
  await o.tick(20);
  assert.deepEqual(await o.q(() => ['master', 'sel_hi', 'hide_real', 'precision', 'spotlight', 'present_auto', 'autostart'].map((id) => {
    const e = document.getElementById(id);
    return [e.getAttribute('role'), e.getAttribute('aria-checked'), e.classList.contains('on')];
  })), [['switch', 'true', true], ['switch', 'false', false], ['switch', 'false', false], ['switch', 'false', false],
    ['switch', 'true', true], ['switch', 'false', false], ['switch', 'true', true]]);
  assert.deepEqual(await o.q(() => Array.from(document.querySelectorAll('.pack.sel')).map((c) => c.dataset.id)), ['orange']);
  assert.deepEqual(await o.q(() => [lerp.value, lv.textContent, scale.value, sv.textContent, ver.textContent]),
    ['55', '0.57', '50', '0.1×', 'Tumblewisp v0.9.4']);

  // Skin grid: one tile per skin, a picture from skin_bundle, none when it fails.
  assert.deepEqual(await o.q(() => Array.from(document.querySelectorAll('#custom-skins .work-tile')).map((t) => [
    t.querySelector('.pack').dataset.id, t.querySelector('.pack').textContent,
    Array.from(t.querySelectorAll('.skin-icon img')).map((i) => [i.dataset.motion, i.style.getPropertyValue('--duration')]),
    t.querySelector('.view-work').getAttribute('aria-label')])), [
    ['skin-1', 'Cat', [['float', '1200ms'], ['still', '700ms']], '查看作品：Cat'],
    ['skin-2', 'Dog', [], '查看作品：Dog']]);
  assert.equal((await o.invokes()).length, 2);
  await o.state(snapshot({ preferences: { pack: 'skin-gone' } }));
  await o.tick(20);
  assert.equal((await o.invokes()).length, 2, 'same list: no rebuild');
  assert.equal(await o.q(() => document.querySelectorAll('.pack.sel').length), 0);
  await o.q(() => __hub.send(null, 'qlo:skin_updated', 'skin-1'));
  await o.state(snapshot());
  await o.tick(20);
  assert.equal((await o.invokes()).length, 4, 'rebuilt after an update');

  // Switch by keyboard; clicks emit; the switch waits for the snapshot.
  await o.clearLog();
  await o.page.focus('#precision');
  await o.page.keyboard.press('Space');
  await o.page.click('#master');
  await o.page.click('#quit');
  await o.page.click('#support');
  assert.deepEqual(await o.emits(), [['qlo:ui_toggle', 'precision'], ['qlo:ui_enabled', 'master'], ['qlo:ui_quit', {}], ['qlo:ui_support', {}]]);
  assert.equal(await o.q(() => document.getElementById('precision').classList.contains('on')), false);

  // Sliders: a step emits at once; a snapshot does not move a focused slider.
  await o.clearLog();
  await o.page.focus('#scale');
  await o.page.keyboard.press('ArrowRight');
  await o.page.keyboard.press('ArrowRight');
  assert.deepEqual(await o.emits(), [['qlo:ui_scale', 1.1], ['qlo:ui_scale', 1.2]]);
  assert.equal(await o.q(() => sv.textContent), '1.2×');
  await o.state(snapshot({ scale: 2 }));
  await o.tick(20);
  assert.deepEqual(await o.q(() => [scale.value, sv.textContent]), ['120', '2.0×']);
  await o.q(() => { scale.value = 250; });
  await o.clearLog();
  await o.page.keyboard.press('ArrowRight');
  assert.deepEqual(await o.emits(), []);

  await o.q(() => { __hub.send(null, 'qlo:operation_error', '保存设置失败'); __hub.send('settings', 'qlo:skin_error', 'skin-1 坏了'); });
  await o.tick(20);
  assert.deepEqual(await o.q(() => [document.getElementById('op-message').textContent, document.getElementById('skin-info').textContent]),
    ['保存设置失败', '同步失败：skin-1 坏了']);
  await o.context.close();
});

test('work card dialog: open, reload on update, use only from its own frame and skin', async () => {
  const o = await settings();
  await o.state(snapshot());
  await o.tick(20);
  await o.page.click('#custom-skins .work-tile:first-child .view-work');
  const frameSrc = () => o.q(() => {
    const f = document.querySelector('#work-content iframe');
    return f ? [document.getElementById('work-dialog').open, f.getAttribute('src'), f.title] : null;
  });
  assert.deepEqual(await frameSrc(), [true, 'board.html?skin=skin-1', '皮肤作品卡']);
  const first = await o.q(() => { window.__f = document.querySelector('#work-content iframe'); return true; });
  assert.ok(first);
  await o.q(() => __hub.send(null, 'qlo:skin_updated', 'skin-1'));
  await o.tick(20);
  assert.equal(await o.q(() => document.querySelector('#work-content iframe') !== window.__f), true, 'frame replaced');
  assert.equal((await frameSrc())[0], true);

  await o.clearLog();
  const post = (data, fromTop) => o.q(([d, top]) => {
    const w = document.querySelector('#work-content iframe').contentWindow;
    if (top) window.postMessage(d, '*');
    else w.eval('parent.postMessage(' + JSON.stringify(d) + ', "*")');
  }, [data, fromTop]);
  await post({ action: 'use-board-skin', id: '2' }, false);
  await post({ action: 'use-board-skin', id: '1' }, true);
  await post({ action: 'other', id: '1' }, false);
  await o.tick(50);
  assert.deepEqual([(await frameSrc())[0], await o.emits()], [true, []]);
  await post({ action: 'use-board-skin', id: '1' }, false);
  await o.tick(50);
  assert.deepEqual(await frameSrc(), null);
  assert.deepEqual(await o.emits(), [['qlo:ui_use_skin', 'skin-1']]);
  await o.context.close();
});

test('shortcut editor: record, refuse, save, cancel, clear, errors', async () => {
  const o = await settings();
  const snap = snapshot();
  snap.shortcuts.bindings.cycle = 'Alt+Ctrl+KeyC';
  snap.shortcuts.bindings.hide_real = 'Super+Digit1';
  await o.state(snap);
  await o.tick(20);
  const view = () => o.q(() => [
    Array.from(document.querySelectorAll('.shortcut-key')).map((b) => b.textContent),
    document.getElementById('shortcut-message').textContent,
    document.getElementById('shortcut-summary').textContent]);
  let v = await view();
  assert.deepEqual(v[0], ['Alt + Ctrl + C', 'Ctrl + Alt + X', 'Ctrl + Alt + F', 'Win + 1', 'Ctrl + Alt + S', 'Ctrl + Alt + D']);
  assert.equal(v[2], '快捷键：切换下一套装 Alt + Ctrl + C · 暂停 / 恢复特效 Ctrl + Alt + X · 精准模式 Ctrl + Alt + F · ' +
    '隐藏真实光标 Win + 1 · 演示模式 Ctrl + Alt + S · 划词高亮 Ctrl + Alt + D');
  assert.equal(await o.q(() => document.getElementById('shortcut-emergency').hidden), false);

  await o.q(() => { document.getElementById('shortcut-panel').open = true; });
  await o.clearLog();
  await o.page.click('.shortcut-row:nth-child(3) .shortcut-key');
  await o.tick(20);
  v = await view();
  assert.equal(v[0][2], '请按下组合键…');
  assert.equal(v[1], '按下新的快捷键；Esc 取消');
  const refusals = [
    ['Shift+KeyA', '请按修饰键 + 普通按键，或单独 F1–F24'],
    ['Control+Alt+KeyR', 'Ctrl+Alt+R 已保留用于应急恢复鼠标'],
    ['Control+Alt+KeyC', '已用于「切换下一套装」，请换一个组合键'],
    ['Control+Backquote', '请按修饰键 + 普通按键，或单独 F1–F24'],
  ];
  for (const [keys, msg] of refusals) {
    await o.page.keyboard.press(keys);
    await o.tick(20);
    v = await view();
    assert.equal(v[1], msg, keys);
    assert.equal(v[0][2], '请按下组合键…', keys);
  }
  await o.page.keyboard.press('Control+Alt+Shift+KeyR');
  await o.tick(20);
  assert.deepEqual(await o.q(() => window.__saved.map((b) => b.precision)), ['Ctrl+Alt+Shift+KeyR']);
  assert.deepEqual((await o.invokes()).map((i) => [i[0], i[1].recording]),
    [['shortcut_record', true], ['shortcut_save', undefined], ['shortcut_record', false]]);
  assert.equal((await view())[1], '已保存，立即生效');

  // F5 alone, the Windows key, Escape.
  await o.page.click('.shortcut-row:nth-child(5) .shortcut-key');
  await o.tick(20);
  await o.page.keyboard.press('F5');
  await o.tick(20);
  await o.page.click('.shortcut-row:nth-child(6) .shortcut-key');
  await o.tick(20);
  await o.page.keyboard.press('Meta+KeyK');
  await o.tick(20);
  assert.deepEqual(await o.q(() => window.__saved.slice(1).map((b) => [b.spotlight, b.sel_hi])),
    [['F5', 'Ctrl+Alt+KeyD'], ['F5', 'Super+KeyK']]);
  await o.page.click('.shortcut-row:nth-child(1) .shortcut-key');
  await o.tick(20);
  await o.page.keyboard.press('Escape');
  await o.tick(20);
  v = await view();
  assert.deepEqual([v[0][0], v[1]], ['Alt + Ctrl + C', '已取消录入']);
  assert.equal(await o.q(() => window.__saved.length), 3);

  // Clear one binding; reset saves the defaults.
  await o.page.click('.shortcut-row:nth-child(2) .shortcut-clear');
  await o.tick(20);
  v = await view();
  assert.equal(v[0][1], '未设置');
  assert.ok(!v[2].includes('暂停'));
  assert.equal(await o.q(() => document.querySelector('.shortcut-row:nth-child(2) .shortcut-clear').disabled), true);
  await o.page.click('#shortcut-reset');
  await o.tick(20);
  assert.deepEqual(await o.q(() => window.__saved[window.__saved.length - 1]), snap.shortcuts.defaults);

  // A failing record request shows its text; errors of a snapshot open the panel.
  await o.q(() => __hub.command('shortcut_record', (a) => { if (a.recording) throw '暂时无法释放快捷键，请重试'; return null; }));
  await o.page.click('.shortcut-row:nth-child(1) .shortcut-key');
  await o.tick(20);
  assert.deepEqual([(await view())[1], (await view())[0][0]], ['暂时无法释放快捷键，请重试', 'Ctrl + Alt + C']);
  await o.q(() => { document.getElementById('shortcut-panel').open = false; });
  const errs = snapshot();
  errs.shortcuts.errors = { config: '保存的快捷键配置无效，已使用默认配置', emergency: '应急恢复键 Ctrl+Alt+R 无法注册，可通过托盘恢复鼠标' };
  await o.state(errs);
  await o.tick(20);
  assert.deepEqual(await o.q(() => [document.getElementById('shortcut-panel').open, document.getElementById('shortcut-message').textContent]),
    [true, '保存的快捷键配置无效，已使用默认配置；应急恢复键 Ctrl+Alt+R 无法注册，可通过托盘恢复鼠标']);
  await o.context.close();
});

test('cursor preview while the effects are off', async () => {
  const o = await settings();
  await o.state(snapshot({ enabled: false }));
  await o.tick(20);
  const pointer = () => o.q(() => [document.body.classList.contains('settings-preview'),
    document.body.style.getPropertyValue('--settings-pointer').replace(/^url\("[^"]*"\)/, 'url')]);
  assert.deepEqual(await pointer(), [true, 'url 12 12, auto']);
  await o.page.hover('#packs .pack[data-id="gun"]');
  await o.page.hover('#custom-skins .pack');
  assert.deepEqual(await pointer(), [true, 'url 7 15, auto']);

  await o.page.mouse.click(200, 600);
  await o.page.mouse.click(210, 600);
  await o.page.waitForFunction(() => {
    const f = document.querySelector('body > iframe.settings-effects');
    return f && f.contentDocument && f.contentDocument.querySelectorAll('.qlo-cash').length >= 9;
  });
  assert.equal(await o.q(() => document.querySelectorAll('iframe.settings-effects').length), 1);
  await o.tick(1300);
  assert.equal(await o.q(() => document.querySelectorAll('iframe.settings-effects').length), 0);

  await o.page.mouse.click(200, 600);
  await o.state(snapshot({ enabled: true }));
  await o.tick(20);
  assert.deepEqual(await o.q(() => [document.querySelectorAll('iframe.settings-effects').length,
    document.body.classList.contains('settings-preview')]), [0, false]);
  await o.context.close();
});
