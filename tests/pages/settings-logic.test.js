// Shortcut texts and the editor's verdicts on key presses, and the preview cursor hotspots:
// pure logic, checked without a browser.
const test = require('node:test');
const assert = require('node:assert/strict');
const vm = require('node:vm');
const { loadScripts } = require('./support/load.js');

const ctx = loadScripts('packs.js', 'shortcuts.js', 'settings-cursor.js');
const K = ctx.QLOShortcuts.keys;
const cursorPreview = vm.runInContext('QLOSettingsCursor', ctx);

const DEFAULTS = {
  cycle: 'Ctrl+Alt+KeyC', toggle_enabled: 'Ctrl+Alt+KeyX', precision: 'Ctrl+Alt+KeyF',
  hide_real: 'Ctrl+Alt+KeyH', spotlight: 'Ctrl+Alt+KeyS', sel_hi: 'Ctrl+Alt+KeyD',
};

// "Ctrl+Shift+KeyA" → a key event with those modifiers and that code.
function key(text) {
  const parts = text.split('+');
  const code = parts.pop();
  return {
    code, ctrlKey: parts.includes('Ctrl'), altKey: parts.includes('Alt'),
    shiftKey: parts.includes('Shift'), metaKey: parts.includes('Super'),
  };
}

test('shortcut editor: verdict on each key press while recording', () => {
  const NEED_MOD = '请按修饰键 + 普通按键，或单独 F1–F24';
  const bindings = Object.assign({}, DEFAULTS, { sel_hi: 'Alt+Ctrl+KeyD', hide_real: '' });
  const cases = [
    // [pressed, recording action, expected]
    ['Escape', 'cycle', { kind: 'cancel' }],
    ['Ctrl+Escape', 'cycle', { kind: 'cancel' }],
    ['Ctrl+ControlLeft', 'cycle', { kind: 'ignore' }],
    ['ShiftRight', 'cycle', { kind: 'ignore' }],
    ['Super+MetaLeft', 'cycle', { kind: 'ignore' }],
    ['Super+OSLeft', 'cycle', { kind: 'ignore' }],
    ['AltGraph', 'cycle', { kind: 'ignore' }],
    ['Shift+KeyA', 'cycle', { kind: 'refuse', message: NEED_MOD }],
    ['KeyA', 'cycle', { kind: 'refuse', message: NEED_MOD }],
    ['Ctrl+Minus', 'cycle', { kind: 'refuse', message: NEED_MOD }],
    ['Ctrl+NumpadEnter', 'cycle', { kind: 'refuse', message: NEED_MOD }],
    ['F25', 'cycle', { kind: 'refuse', message: NEED_MOD }],
    ['F5', 'cycle', { kind: 'save', combo: 'F5' }],
    ['Ctrl+F5', 'cycle', { kind: 'save', combo: 'Ctrl+F5' }],
    ['Shift+F24', 'cycle', { kind: 'save', combo: 'Shift+F24' }],
    ['Super+KeyK', 'cycle', { kind: 'save', combo: 'Super+KeyK' }],
    ['Alt+Digit0', 'cycle', { kind: 'save', combo: 'Alt+Digit0' }],
    ['Ctrl+Alt+Shift+Super+ArrowLeft', 'cycle', { kind: 'save', combo: 'Ctrl+Alt+Shift+Super+ArrowLeft' }],
    ['Ctrl+Space', 'cycle', { kind: 'save', combo: 'Ctrl+Space' }],
    ['Ctrl+Alt+KeyR', 'cycle', { kind: 'refuse', message: 'Ctrl+Alt+R 已保留用于应急恢复鼠标' }],
    ['Ctrl+Alt+Shift+KeyR', 'cycle', { kind: 'save', combo: 'Ctrl+Alt+Shift+KeyR' }],
    // Modifier order does not matter when looking for a duplicate.
    ['Ctrl+Alt+KeyD', 'cycle', { kind: 'refuse', message: '已用于「划词高亮」，请换一个组合键' }],
    ['Ctrl+Alt+KeyX', 'cycle', { kind: 'refuse', message: '已用于「暂停 / 恢复特效」，请换一个组合键' }],
    // An action's own combination, and an empty binding elsewhere, are no duplicates.
    ['Ctrl+Alt+KeyC', 'cycle', { kind: 'save', combo: 'Ctrl+Alt+KeyC' }],
    ['Ctrl+Alt+KeyH', 'cycle', { kind: 'save', combo: 'Ctrl+Alt+KeyH' }],
  ];
  for (const [pressed, action, want] of cases) {
    const got = JSON.parse(JSON.stringify(K.judge(key(pressed), action, bindings)));
    assert.deepEqual(got, want, pressed);
  }
});

// A combination another program holds never reaches the page: only its modifiers come and go.
test('shortcut editor: modifiers that come and go with no key between them', () => {
  const cases = [
    // [presses: "+code" down, "-code" up, "?" a while without keys; what each "-" and "?" answers]
    [['+ControlLeft', '+AltLeft', '-AltLeft', '-ControlLeft'], [true, false]],
    [['+ControlLeft', '+AltLeft', '-ControlLeft', '-AltLeft'], [true, false]],
    [['+ControlLeft', '+AltLeft', '+KeyT', '-KeyT', '-AltLeft', '-ControlLeft', '?'], [false, false, false, false]],
    [['+ShiftLeft', '+KeyA', '-ShiftLeft', '+ShiftLeft', '-ShiftLeft'], [false, true]],
    // A window manager's binding kept Super's release: it does not hide what comes next.
    [['+OSLeft', '+ControlLeft', '+AltLeft', '-AltLeft', '-ControlLeft'], [true, false]],
    // A grab took the releases as well: only the quiet after the modifiers tells.
    [['+ControlLeft', '+AltLeft', '?', '?'], [true, false]],
    [['+ControlLeft', '+AltLeft', '?', '-AltLeft'], [true, false]],
    // A release whose press came before the recording began says nothing.
    [['-ControlLeft', '+AltLeft', '-AltLeft'], [false, true]],
  ];
  for (const [presses, want] of cases) {
    const w = K.pressWatch();
    const got = [];
    for (const p of presses) {
      if (p === '?') got.push(w.missed());
      else if (p[0] === '+') w.down(p.slice(1));
      else got.push(w.up(p.slice(1)));
    }
    assert.deepEqual(got, want, presses.join(' '));
  }
});

test('shortcut editor: reported errors name the row they belong to', () => {
  assert.equal(K.errorsText({}), '');
  assert.equal(K.errorsText(undefined), '');
  assert.equal(K.errorsText({ config: '保存的快捷键配置无效，已使用默认配置', sel_hi: '该组合键无法使用，请换一个',
    toggle_enabled: '该组合键无法使用，请换一个' }),
  '保存的快捷键配置无效，已使用默认配置；划词高亮：该组合键无法使用，请换一个；暂停 / 恢复特效：该组合键无法使用，请换一个');
});

test('shortcut texts: displayed form and footer summary', () => {
  const shown = [
    ['Ctrl+Alt+KeyC', 'Ctrl + Alt + C'],
    ['Super+Digit1', 'Super + 1'],
    ['Ctrl+Shift+F5', 'Ctrl + Shift + F5'],
    ['Alt+ArrowUp', 'Alt + ArrowUp'],
    ['F9', 'F9'],
    ['', '未设置'],
  ];
  for (const [text, want] of shown) assert.equal(K.displayText(text), want, text);

  assert.equal(K.summaryText({}), '快捷键：');
  assert.equal(K.summaryText(Object.assign({}, DEFAULTS, { toggle_enabled: '', precision: '', hide_real: '', spotlight: '' })),
    '快捷键：切换下一套装 Ctrl + Alt + C · 划词高亮 Ctrl + Alt + D');
  // A shortcut whose registration was refused is listed as not working; the page's other errors
  // and an empty entry name no binding.
  assert.equal(K.summaryText(Object.assign({}, DEFAULTS, { toggle_enabled: '', precision: '', hide_real: '', spotlight: '' }),
    { sel_hi: '该组合键无法使用，请换一个', cycle: '', config: '保存的快捷键配置无效，已使用默认配置', spotlight: '该组合键无法使用，请换一个' }),
  '快捷键：切换下一套装 Ctrl + Alt + C · 划词高亮 Ctrl + Alt + D（无法使用）');
});

test('preview cursor: hotspots of the built-in packs on the 38 px picture', () => {
  const want = { brand: [12, 12], orange: [3, 3], poop: [3, 3], zen: [3, 3], gun: [7, 15], plain: [19, 19] };
  for (const [id, h] of Object.entries(want)) {
    assert.deepEqual(Array.from(cursorPreview.hotspot(ctx.QLO_PACKS[id])), h, id);
  }
});
