// Shortcut editor of the settings page: shows the bindings of the latest snapshot, records a new
// key combination while the native side has released its global shortcuts, and saves the set.

function QLOShortcuts() {
  'use strict';
  const ACTIONS = [
    ['cycle', '切换下一套装'],
    ['toggle_enabled', '暂停 / 恢复特效'],
    ['precision', '精准模式'],
    ['hide_real', '隐藏真实光标'],
    ['spotlight', '演示模式'],
    ['sel_hi', '划词高亮'],
  ];
  const ORDINARY = /^(Key[A-Z]|Digit[0-9]|Space|Enter|Tab|Backspace|Delete|Home|End|PageUp|PageDown|ArrowUp|ArrowDown|ArrowLeft|ArrowRight)$/;
  const FUNC = /^F([1-9]|1[0-9]|2[0-4])$/;
  const $ = (id) => document.getElementById(id);

  const panel = $('shortcut-panel');
  const rowsBox = $('shortcut-rows');
  const message = $('shortcut-message');
  const reset = $('shortcut-reset');
  const emergency = $('shortcut-emergency');
  const summary = $('shortcut-summary');

  let state = null;
  let recording = null;
  let busy = false;
  let saving = false;
  let generation = 0;

  const display = (text) => {
    if (!text) return '未设置';
    return text.replace(/Key|Digit/g, '').split('+').map((p) => (p === 'Super' ? 'Win' : p)).join(' + ');
  };
  const canonical = (text) => text.split('+').sort().join('+');
  const bindingOf = (id) => {
    const b = state && state.bindings;
    return b && typeof b[id] === 'string' ? b[id] : '';
  };
  const say = (text) => { message.textContent = text; };

  function invoke(name, args) {
    const bridge = window.twBridge;
    return Promise.resolve().then(() => bridge.invoke(name, args));
  }

  const rows = {};
  for (const [id, label] of ACTIONS) {
    const row = document.createElement('div');
    row.className = 'shortcut-row';
    const name = document.createElement('span');
    name.textContent = label;
    const key = document.createElement('button');
    key.type = 'button';
    key.className = 'shortcut-key';
    key.textContent = '加载中';
    key.disabled = true;
    key.setAttribute('aria-label', '修改' + label + '快捷键');
    key.addEventListener('click', () => startRecording(id));
    const clear = document.createElement('button');
    clear.type = 'button';
    clear.className = 'shortcut-clear';
    clear.textContent = '清除';
    clear.disabled = true;
    clear.setAttribute('aria-label', '清除' + label + '快捷键');
    clear.addEventListener('click', () => {
      if (!state || busy || recording) return;
      save(Object.assign(currentBindings(), { [id]: '' }));
    });
    row.append(name, key, clear);
    rowsBox.append(row);
    rows[id] = { key, clear };
  }

  function currentBindings() {
    const m = {};
    for (const [id] of ACTIONS) m[id] = bindingOf(id);
    return m;
  }

  function render() {
    if (!state) return;
    for (const [id] of ACTIONS) {
      const r = rows[id];
      const rec = recording === id;
      r.key.textContent = rec ? '请按下组合键…' : display(bindingOf(id));
      r.key.classList.toggle('recording', rec);
      r.key.disabled = busy;
      r.clear.disabled = busy || recording !== null || !bindingOf(id);
    }
    reset.disabled = busy || recording !== null;
    emergency.hidden = false;
    const parts = ACTIONS.filter(([id]) => bindingOf(id)).map(([id, label]) => label + ' ' + display(bindingOf(id)));
    summary.textContent = '快捷键：' + parts.join(' · ');
  }

  async function startRecording(id) {
    if (busy) return;
    const token = ++generation;
    busy = true;
    render();
    let failure = null;
    try {
      await invoke('shortcut_record', { recording: true });
    } catch (e) {
      failure = String(e);
    }
    if (failure === null) {
      if (generation !== token || !document.hasFocus()) {
        await cancel();
        return;
      }
      recording = id;
      say('按下新的快捷键；Esc 取消');
    } else {
      say(failure);
    }
    busy = false;
    render();
    rows[id].key.focus();
  }

  async function cancel() {
    generation += 1;
    recording = null;
    try {
      await invoke('shortcut_record', { recording: false });
      say('已取消录入');
    } catch (e) {
      say(String(e));
    }
    busy = false;
    render();
  }

  async function save(bindings) {
    saving = true;
    busy = true;
    render();
    try {
      await invoke('shortcut_save', { bindings });
      if (state) state.bindings = bindings;
      say('已保存，立即生效');
    } catch (e) {
      say(String(e));
    }
    recording = null;
    try {
      await invoke('shortcut_record', { recording: false });
    } catch (e) {
      say(String(e));
    }
    saving = false;
    busy = false;
    render();
  }

  document.addEventListener('keydown', (e) => {
    if (recording === null || busy) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    if (e.repeat || e.isComposing) return;
    const code = e.code;
    if (code === 'Escape') {
      cancel();
      return;
    }
    if (/^(Control|Alt|Shift|Meta)/.test(code)) return;
    const func = FUNC.test(code);
    const ordinary = ORDINARY.test(code);
    if (!(func || (ordinary && (e.ctrlKey || e.altKey || e.metaKey)))) {
      say('请按修饰键 + 普通按键，或单独 F1–F24');
      return;
    }
    const mods = [];
    if (e.ctrlKey) mods.push('Ctrl');
    if (e.altKey) mods.push('Alt');
    if (e.shiftKey) mods.push('Shift');
    if (e.metaKey) mods.push('Super');
    const combo = mods.concat(code).join('+');
    const target = recording;
    for (const [id, label] of ACTIONS) {
      if (id === target) continue;
      const other = bindingOf(id);
      if (other && canonical(other) === canonical(combo)) {
        say('已用于「' + label + '」，请换一个组合键');
        return;
      }
    }
    if (combo === 'Ctrl+Alt+KeyR') {
      say('Ctrl+Alt+R 已保留用于应急恢复鼠标');
      return;
    }
    save(Object.assign(currentBindings(), { [target]: combo }));
  }, true);

  window.addEventListener('blur', () => {
    if (saving) return;
    if (recording !== null || busy) cancel();
  });

  panel.addEventListener('toggle', () => {
    if (!panel.open && recording !== null && !busy) cancel();
  });

  reset.addEventListener('click', () => {
    if (!state || busy || recording !== null) return;
    save(Object.assign({}, state.defaults || {}));
  });

  return {
    update(record) {
      if (!record) return;
      state = record;
      render();
      const errors = Object.values(record.errors || {});
      if (errors.length && recording === null) {
        say(errors.join('；'));
        panel.open = true;
      }
    },
  };
}
