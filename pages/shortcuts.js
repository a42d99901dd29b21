// Shortcut editor of the settings page. Shows the bindings of the latest state snapshot, records a
// key combination while the native side has released its global shortcuts, and saves the whole
// set with one command. The page only renders what the snapshot says; after a save it adopts the
// set it sent, and the next snapshot confirms or corrects it.

function QLOShortcuts() {
  'use strict';
  const K = QLOShortcuts.keys;
  const D = document;
  const bridge = window.twBridge;

  const panel = D.getElementById('shortcut-panel');
  const rowsBox = D.getElementById('shortcut-rows');
  const message = D.getElementById('shortcut-message');
  const reset = D.getElementById('shortcut-reset');
  const emergency = D.getElementById('shortcut-emergency');
  const summary = D.getElementById('shortcut-summary');

  let state = null;
  let recording = null;
  let busy = false;
  let saving = false;
  let generation = 0;
  const presses = K.pressWatch();
  let quiet = 0;  // timer of a modifier with no key after it
  // Combinations the native side refused to save, by row, with its words: kept until the row's
  // shortcut changes, since later messages replace the notice.
  const rejected = new Map();

  const rows = new Map();
  for (const a of K.ACTIONS) {
    const row = D.createElement('div');
    row.className = 'shortcut-row';
    const label = D.createElement('span');
    label.textContent = a.label;
    // Why the row's shortcut does not work: stays until the row changes.
    const note = D.createElement('small');
    note.className = 'shortcut-note';
    note.id = 'shortcut-note-' + a.id;
    note.hidden = true;
    label.append(note);
    const key = D.createElement('button');
    key.type = 'button';
    key.className = 'shortcut-key';
    key.textContent = '加载中';
    key.disabled = true;
    key.setAttribute('aria-label', '修改' + a.label + '快捷键');
    const clear = D.createElement('button');
    clear.type = 'button';
    clear.className = 'shortcut-clear';
    clear.textContent = '清除';
    clear.disabled = true;
    clear.setAttribute('aria-label', '清除' + a.label + '快捷键');
    row.append(label, key, clear);
    rowsBox.append(row);
    rows.set(a.id, { row: row, key: key, clear: clear, note: note });
    key.addEventListener('click', () => startRecording(a.id));
    clear.addEventListener('click', () => {
      if (!state || busy || recording) return;
      const m = currentBindings();
      m[a.id] = '';
      save(m);
    });
  }

  const say = (text) => {
    message.textContent = text;
  };

  const errorText = (e) => (typeof e === 'string' ? e : e && e.message ? e.message : String(e));

  function currentBindings() {
    const b = (state && state.bindings) || {};
    const m = {};
    for (const a of K.ACTIONS) m[a.id] = typeof b[a.id] === 'string' ? b[a.id] : '';
    return m;
  }

  function render() {
    if (!state) return;
    const b = currentBindings();
    const errors = state.errors && typeof state.errors === 'object' ? state.errors : {};
    for (const a of K.ACTIONS) {
      const r = rows.get(a.id);
      const why = typeof errors[a.id] === 'string' && errors[a.id] ? errors[a.id] : rejected.get(a.id) || '';
      if (r.note.textContent !== why) r.note.textContent = why;
      r.note.hidden = why === '';
      r.row.classList.toggle('refused', why !== '');
      if (why) {
        r.key.setAttribute('aria-invalid', 'true');
        r.key.setAttribute('aria-describedby', r.note.id);
      } else {
        r.key.removeAttribute('aria-invalid');
        r.key.removeAttribute('aria-describedby');
      }
      const mine = recording === a.id;
      r.key.textContent = mine ? '请按下组合键…' : K.displayText(b[a.id]);
      r.key.classList.toggle('recording', mine);
      r.key.disabled = busy;
      r.clear.disabled = busy || recording !== null || b[a.id] === '';
    }
    reset.disabled = busy || recording !== null;
    emergency.hidden = false;
    summary.textContent = K.summaryText(b, errors);
  }

  function update(record) {
    if (!record || typeof record !== 'object') return;
    state = record;
    render();
    const errors = K.errorsText(record.errors);
    if (errors && recording === null) {
      say(errors);
      panel.open = true;
    }
  }

  async function startRecording(id) {
    if (!state || busy) return;
    const token = generation + 1;
    generation = token;
    busy = true;
    render();
    let failure = null;
    try {
      await bridge.invoke('shortcut_record', { recording: true });
    } catch (e) {
      failure = errorText(e);
    }
    if (failure === null) {
      if (generation !== token || !D.hasFocus()) {
        await cancel();
        return;
      }
      recording = id;
      presses.reset();
      say('按下新的快捷键；Esc 取消');
    } else {
      say(failure);
    }
    busy = false;
    render();
    if (recording === id) rows.get(id).key.focus();
  }

  async function cancel() {
    generation += 1;
    recording = null;
    render();
    try {
      await bridge.invoke('shortcut_record', { recording: false });
      say('已取消录入');
    } catch (e) {
      say(errorText(e));
    }
    busy = false;
    render();
  }

  async function save(map) {
    const row = recording;
    const before = currentBindings();
    saving = true;
    busy = true;
    render();
    try {
      await bridge.invoke('shortcut_save', { bindings: map });
      // A row whose shortcut changed carries no old refusal; the next snapshot says the rest.
      const errors = Object.assign({}, state.errors);
      for (const a of K.ACTIONS) {
        if (before[a.id] === map[a.id]) continue;
        delete errors[a.id];
        rejected.delete(a.id);
      }
      state = Object.assign({}, state, { bindings: map, errors: errors });
      say('已保存，立即生效');
    } catch (e) {
      const text = errorText(e);
      // Only a refusal is the combination's fault; after any other failure it may be tried again.
      if (row !== null && map[row] && text === K.REFUSED) rejected.set(row, K.displayText(map[row]) + '：' + text);
      say(text);
    }
    recording = null;
    try {
      await bridge.invoke('shortcut_record', { recording: false });
    } catch (e) {
      say(errorText(e));
    }
    saving = false;
    busy = false;
    render();
  }

  reset.addEventListener('click', () => {
    if (!state || busy || recording) return;
    const d = state.defaults && typeof state.defaults === 'object' ? state.defaults : {};
    save(Object.assign({}, d));
  });

  D.addEventListener('keydown', (e) => {
    if (recording === null || busy) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    if (e.repeat || e.isComposing || e.keyCode === 229) return;
    presses.down(e.code);
    clearTimeout(quiet);
    // The releases may be taken too: a key that has not come a while after a modifier counts as
    // taken.
    if (K.isModifier(e.code)) quiet = setTimeout(() => { if (presses.missed()) noKeyCame(); }, 2000);
    const verdict = K.judge(e, recording, currentBindings());
    if (verdict.kind === 'cancel') {
      cancel();
    } else if (verdict.kind === 'refuse') {
      say(verdict.message);
    } else if (verdict.kind === 'save') {
      const m = currentBindings();
      m[recording] = verdict.combo;
      save(m);
    }
  }, true);

  // A combination another program or the window manager holds is taken before it reaches the
  // page: only its modifiers come, and go again.
  function noKeyCame() {
    if (recording !== null && !busy) say('只收到修饰键：若按下了组合键，它已被其他程序或窗口管理器占用，请换一个');
  }

  D.addEventListener('keyup', (e) => {
    if (recording === null || busy) return;
    if (presses.up(e.code)) noKeyCame();
  }, true);

  window.addEventListener('blur', () => {
    if (!saving && (recording !== null || busy)) cancel();
  });

  panel.addEventListener('toggle', () => {
    if (!panel.open && recording !== null) cancel();
  });

  return { update: update };
}

// Key handling without a page: the texts the native side parses and the editor's verdicts.
QLOShortcuts.keys = (function () {
  const ACTIONS = [
    { id: 'cycle', label: '切换下一套装' },
    { id: 'toggle_enabled', label: '暂停 / 恢复特效' },
    { id: 'precision', label: '精准模式' },
    { id: 'hide_real', label: '隐藏真实光标' },
    { id: 'spotlight', label: '演示模式' },
    { id: 'sel_hi', label: '划词高亮' },
  ];
  // The native side's answer when the global shortcut service would not take a combination.
  const REFUSED = '该组合键无法使用，请换一个';
  const NAMED = ['Space', 'Enter', 'Tab', 'Backspace', 'Delete', 'Home', 'End', 'PageUp', 'PageDown',
    'ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight'];

  // WebKitGTK names the Super keys OSLeft and OSRight.
  const isModifier = (code) => /^(Control|Alt|Shift|Meta|OS)/.test(code);
  const isFunction = (code) => /^F([1-9]|1[0-9]|2[0-4])$/.test(code);
  const isOrdinary = (code) => /^Key[A-Z]$/.test(code) || /^Digit[0-9]$/.test(code) || NAMED.includes(code);

  function comboText(e) {
    const parts = [];
    if (e.ctrlKey) parts.push('Ctrl');
    if (e.altKey) parts.push('Alt');
    if (e.shiftKey) parts.push('Shift');
    if (e.metaKey) parts.push('Super');
    parts.push(e.code);
    return parts.join('+');
  }

  function displayText(text) {
    if (!text) return '未设置';
    return String(text).replace(/Key|Digit/g, '').split('+').join(' + ');
  }

  const sameKeys = (a, b) => a.split('+').sort().join('+') === b.split('+').sort().join('+');

  // What a key press means while `action` records: cancel, ignore, refuse with a message, or save.
  function judge(e, action, bindings) {
    const code = typeof e.code === 'string' ? e.code : '';
    if (code === 'Escape') return { kind: 'cancel' };
    if (isModifier(code)) return { kind: 'ignore' };
    const func = isFunction(code);
    const ordinary = isOrdinary(code);
    if (!(func || (ordinary && (e.ctrlKey || e.altKey || e.metaKey)))) {
      return { kind: 'refuse', message: '请按修饰键 + 普通按键，或单独 F1–F24' };
    }
    const combo = comboText(e);
    for (const a of ACTIONS) {
      if (a.id === action) continue;
      const other = bindings && typeof bindings[a.id] === 'string' ? bindings[a.id] : '';
      if (other && sameKeys(other, combo)) {
        return { kind: 'refuse', message: '已用于「' + a.label + '」，请换一个组合键' };
      }
    }
    if (combo === 'Ctrl+Alt+KeyR') return { kind: 'refuse', message: 'Ctrl+Alt+R 已保留用于应急恢复鼠标' };
    return { kind: 'save', combo: combo };
  }

  // The reported errors in the record's order, joined; an action's own error names its row.
  function errorsText(errors) {
    if (!errors || typeof errors !== 'object') return '';
    return Object.entries(errors).map(([key, text]) => {
      const a = ACTIONS.find((x) => x.id === key);
      return (a ? a.label + '：' : '') + String(text);
    }).join('；');
  }

  // Watches the key presses of one recording for a combination whose key never came: a modifier
  // went down and no other key after it. missed() answers that once; up() answers it when a
  // modifier pressed during the recording comes up. A grab can also take the releases, and a
  // window manager's binding leaves its modifier down for good, so held keys are not counted.
  function pressWatch() {
    const pressed = new Set();
    let armed = false;
    const missed = () => {
      const was = armed;
      armed = false;
      return was;
    };
    return {
      down(code) {
        armed = isModifier(code);
        if (armed) pressed.add(code);
      },
      up(code) {
        return pressed.delete(code) && missed();
      },
      missed: missed,
      reset() {
        pressed.clear();
        armed = false;
      },
    };
  }

  // A binding with an error of its own is in force but does nothing.
  function summaryText(bindings, errors) {
    const parts = [];
    for (const a of ACTIONS) {
      const t = bindings && bindings[a.id];
      if (typeof t !== 'string' || !t) continue;
      const broken = errors && typeof errors[a.id] === 'string' && errors[a.id] !== '';
      parts.push(a.label + ' ' + displayText(t) + (broken ? '（无法使用）' : ''));
    }
    return '快捷键：' + parts.join(' · ');
  }

  return {
    ACTIONS: ACTIONS, REFUSED: REFUSED, comboText: comboText, displayText: displayText, judge: judge, summaryText: summaryText,
    errorsText: errorsText, isModifier: isModifier, pressWatch: pressWatch,
  };
})();
