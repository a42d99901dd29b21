// Turns a user skin bundle into a cursor pack of the same shape as the built-ins.
// Skin data reaches markup only after a check: images must be base64 PNG text (whose alphabet
// holds no quote, angle bracket or ampersand), motions come from a fixed list and durations are
// whole numbers. Everything else a skin carries is used as a value, never as markup.

const TumbleSkin = (function () {
  const PNG_B64 = /^iVBORw0KGgo[A-Za-z0-9+/=]+$/;
  const COLOR = /^#[0-9A-Fa-f]{6}$/;
  const MOTIONS = ['still', 'float', 'sway', 'pulse'];
  const MAX_IMAGE_CHARS = 120000;

  const BAD_COLOR = '选区颜色无效';
  const BAD_IMAGE = '皮肤图片无效';
  const BAD_MOTION = '皮肤动画无效';

  function imageText(images, asset) {
    const text = images && typeof asset === 'string' && Object.hasOwn(images, asset) ? images[asset] : undefined;
    if (typeof text !== 'string' || text.length > MAX_IMAGE_CHARS || !PNG_B64.test(text)) {
      throw new Error(BAD_IMAGE);
    }
    return text;
  }

  // One SVG image element filling a size × size canvas.
  function picture(images, asset, size, motion, duration) {
    const m = motion === undefined ? 'still' : motion;
    const d = duration === undefined ? 1200 : duration;
    const text = imageText(images, asset);
    if (!MOTIONS.includes(m) || !Number.isInteger(d) || d < 150 || d > 10000) {
      throw new Error(BAD_MOTION);
    }
    return '<image width="' + size + '" height="' + size + '" class="skin-' + m + '"' +
      ' style="animation-duration:' + d + 'ms" href="data:image/png;base64,' + text + '"/>';
  }

  function pack(id, bundle) {
    const skin = (bundle && bundle.skin) || {};
    const images = (bundle && bundle.images) || {};
    const cur = skin.cursor || {};

    const hs = Array.isArray(cur.hotspot) ? cur.hotspot : [24, 24];
    const hotspot = { x: Number(hs[0]), y: Number(hs[1]) };

    const sel = skin.selection;
    const color = sel ? sel.color : undefined;
    if (sel && color !== undefined && !(typeof color === 'string' && COLOR.test(color))) {
      throw new Error(BAD_COLOR);
    }

    let companions;
    if (skin.companion) {
      const c = skin.companion;
      const period = c.period || 1800;
      companions = {
        count: c.count || 1,
        size: c.size || 16,
        radius: c.radius || 24,
        speed: 2 * Math.PI * 1000 / period,
        svg: '<svg viewBox="0 0 24 24" xmlns="http://www.w3.org/2000/svg">' +
          picture(images, c.asset, 24) + '</svg>',
      };
    }

    let trail;
    if (skin.trail) {
      const text = images[skin.trail.asset];
      trail = Object.assign({}, skin.trail, { url: 'data:image/png;base64,' + text });
    }

    const cursor = {
      size: cur.size || 48,
      hotspot: hotspot,
      focus: color || '#499ccc',
    };
    if (companions) cursor.companions = companions;

    const layers = Array.isArray(cur.layers) ? cur.layers : [];
    let svg = '';
    for (const layer of layers) {
      svg += picture(images, layer.asset, 48, layer.motion, layer.duration);
    }
    cursor.svg = svg;

    if (skin.click) {
      cursor.clickFx = {
        kind: 'spark',
        size: skin.click.size || 18,
        count: skin.click.count || 6,
        svg: picture(images, skin.click.asset, 24),
      };
    } else {
      cursor.clickFx = { kind: 'none' };
    }

    let selection = null;
    if (color) {
      selection = {
        border: color,
        bg: color + '18',
        glow: color + '33',
        riders: sel.asset !== undefined
          ? { count: 3, size: 18, bounce: true, svg: picture(images, sel.asset, 24) }
          : null,
      };
    }

    const out = {
      id: id,
      name: skin.name,
      actions: layers.map((l) => (Array.isArray(l.actions) ? l.actions : [])),
      cursor: cursor,
      selection: selection,
    };
    if (trail) out.trail = trail;
    return out;
  }

  return { pack: pack };
})();

globalThis.TumbleSkin = TumbleSkin;
