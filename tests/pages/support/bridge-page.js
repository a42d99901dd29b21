// The overlay's bridge script (src/platform/linux/bridge.js) in a fresh context with a small
// stand-in for the document it runs in: boxes drawn at given places of the monitor, a window whose
// view takes the size the native side was asked for, frames run on demand and every message the
// script posts, answered as the native side answers.
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const SCRIPT = path.join(__dirname, '..', '..', '..', 'src', 'platform', 'linux', 'bridge.js');

const FIXED = { display: 'block', visibility: 'visible', opacity: '1', backgroundColor: 'rgba(0, 0, 0, 0)',
  backgroundImage: 'none', boxShadow: 'none', borderTopStyle: 'none', outlineStyle: 'none',
  animationName: 'none', transitionProperty: 'all' };

class Element {
  constructor(tag) {
    this.tagName = tag.toUpperCase();
    this.namespaceURI = 'http://www.w3.org/1999/xhtml';
    this.nodeType = 1;
    this.children = [];
    this.parentElement = null;
    this.attrs = new Map();
    this.textContent = '';
    this.box = null;  // { x, y, w, h } in monitor pixels, for a drawn leaf
    this.computed = { ...FIXED };  // live, as the engine's computed styles are
    const props = new Map();
    this.style = {
      setProperty(name, value) { props.set(name, value); },
      getPropertyValue(name) { return props.get(name) || ''; },
    };
  }
  get firstElementChild() { return this.children[0] || null; }
  get nextElementSibling() {
    const sibs = this.parentElement ? this.parentElement.children : [];
    return sibs[sibs.indexOf(this) + 1] || null;
  }
  get isConnected() {
    let e = this;
    while (e.parentElement) e = e.parentElement;
    return e.tagName === 'HTML';
  }
  appendChild(c) { c.parentElement = this; this.children.push(c); return c; }
  setAttribute(n, v) { this.attrs.set(n, String(v)); }
  hasAttribute(n) { return this.attrs.has(n); }
  matches(sel) { return sel.startsWith('[') && this.attrs.has(sel.slice(1, -1)); }
  closest(sel) {
    for (let e = this; e; e = e.parentElement) if (e.matches(sel)) return e;
    return null;
  }
  querySelector(sel) {
    for (const c of this.children) {
      if (c.matches(sel)) return c;
      const found = c.querySelector(sel);
      if (found) return found;
    }
    return null;
  }
}

// A page whose bridge runs with this role (label 'overlay-0').
function bridgePage(role = 'cursor') {
  let clock = 0;  // ms; each frame is 1/60 s
  const posts = [];
  const frames = [];
  const html = new Element('html');
  const body = html.appendChild(new Element('body'));
  const document = {
    documentElement: html, body,
    createElement: (tag) => new Element(tag),
    querySelector: (sel) => html.querySelector(sel),
  };
  const window = {
    innerWidth: 257, innerHeight: 256,
    webkit: { messageHandlers: { tw: { postMessage(text) {
      const m = JSON.parse(text);
      posts.push(m);
      // The window takes the size asked for (plus the column its frames are numbered in).
      if (m.k === 'view') {
        window.innerWidth = m.w + 1;
        window.innerHeight = m.h;
      }
      return Promise.resolve('onull');
    } } } },
    requestAnimationFrame(cb) { frames.push(cb); return frames.length; },
    addEventListener() {},
    getComputedStyle: (e) => {
      styled++;
      return e.computed;
    },
    performance: { now: () => clock },
  };
  // Where the page's body is shifted to: drawn boxes show at their place less the shift.
  const shift = () => {
    const t = body.style.getPropertyValue('transform');
    const m = /translate\((-?[\d.]+)px,\s*(-?[\d.]+)px\)/.exec(t);
    return m ? { x: -Number(m[1]), y: -Number(m[2]) } : { x: 0, y: 0 };
  };
  let measured = 0, styled = 0;
  Element.prototype.getBoundingClientRect = function () {
    measured++;
    if (!this.box) return { left: 0, top: 0, right: 0, bottom: 0, width: 0, height: 0 };
    const s = shift();
    const left = this.box.x - s.x, top = this.box.y - s.y;
    return { left, top, right: left + this.box.w, bottom: top + this.box.h, width: this.box.w, height: this.box.h };
  };
  const ctx = vm.createContext({ window, document, Element, getComputedStyle: window.getComputedStyle,
    performance: window.performance, setTimeout });
  window.window = window;
  const text = fs.readFileSync(SCRIPT, 'utf8')
    .replace('__TW_LABEL__', '"overlay-0"').replace('__TW_ROLE__', JSON.stringify(role)).replace('__TW_KEY__', '"k"');
  vm.runInContext(text, ctx, { filename: 'bridge.js' });

  const flush = () => new Promise((r) => setImmediate(r));
  return {
    window, posts,
    // The drawn boxes: { x, y, w, h, follow, transient, cursor }, monitor pixels; their elements.
    draw(boxes) {
      body.children = [];
      return boxes.map((b) => {
        const e = body.appendChild(new Element('div'));
        e.box = { x: b.x, y: b.y, w: b.w, h: b.h };
        if (b.follow) e.setAttribute('data-tw-follow', '');
        if (b.transient) e.setAttribute('data-tw-transient', '');
        if (b.cursor) e.setAttribute('data-tw-cursor', '');
        return e;
      });
    },
    monitor(w, h) { window.__twMonitor(w, h); },
    position(p) { window.__twDeliver('qlo:cursor', JSON.stringify(p), []); },
    // n frames of a page that draws each of them (its callbacks wrapped by the bridge), with the
    // answers to what they posted.
    async frames(n = 1) {
      for (let i = 0; i < n; i++) {
        window.requestAnimationFrame(() => {});
        clock += 1000 / 60;
        const due = frames.splice(0);
        for (const cb of due) cb(clock);
        await flush();
      }
    },
    // n frames in which the page draws nothing of its own: only what the bridge asked for runs.
    async quiet(n = 1) {
      for (let i = 0; i < n; i++) {
        clock += 1000 / 60;
        const due = frames.splice(0);
        for (const cb of due) cb(clock);
        await flush();
      }
    },
    views() { return posts.filter((m) => m.k === 'view'); },
    // How many boxes, and how many elements' computed styles, the script has asked for so far.
    measured() { return measured; },
    styled() { return styled; },
  };
}

module.exports = { bridgePage };
