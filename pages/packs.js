// Built-in cursor packs. Pure data: the engine in renderer.js draws whatever record it is given.
// Every builder returns fresh markup; the table calls each once per place that shows the picture.

function QLO_STAR() {
  return '<path d="M12 1.5 C13 8 16 11 22.5 12 C16 13 13 16 12 22.5 C11 16 8 13 1.5 12 C8 11 11 8 12 1.5 Z"' +
    ' fill="#FFB44C" stroke="#FF8A00" stroke-width="1" stroke-linejoin="round"/>' +
    '<circle cx="12" cy="12" r="2.1" fill="#fff" opacity=".85"/>';
}

function QLO_FLY() {
  return '<svg viewBox="0 0 24 24" xmlns="http://www.w3.org/2000/svg">' +
    '<g fill="#c3d6e6" opacity=".85">' +
    '<ellipse cx="7" cy="9" rx="4.6" ry="2.5" transform="rotate(-24 7 9)"/>' +
    '<ellipse cx="17" cy="9" rx="4.6" ry="2.5" transform="rotate(24 17 9)"/>' +
    '</g>' +
    '<ellipse cx="12" cy="13.5" rx="4" ry="5.5" fill="#23262b"/>' +
    '<circle cx="12" cy="7.6" r="2.7" fill="#33373d"/>' +
    '<circle cx="10.9" cy="7.2" r="1" fill="#e6402e"/>' +
    '<circle cx="13.1" cy="7.2" r="1" fill="#e6402e"/>' +
    '</svg>';
}

function QLO_POOP_SMALL() {
  return '<svg viewBox="0 0 48 48" xmlns="http://www.w3.org/2000/svg">' + QLO_POOP_SMALL.figure('qlo-poo2') + '</svg>';
}

// Shared with the cursor art; the gradient id differs so the two copies never collide.
QLO_POOP_SMALL.figure = function (gid) {
  return '<defs><linearGradient id="' + gid + '" x1="0" y1="0" x2="0" y2="1">' +
    '<stop offset="0" stop-color="#9c6a32"/><stop offset="1" stop-color="#5c3a17"/></linearGradient></defs>' +
    '<g fill="url(#' + gid + ')">' +
    '<ellipse cx="24" cy="39" rx="16" ry="7"/>' +
    '<ellipse cx="24" cy="31" rx="12.5" ry="6.5"/>' +
    '<ellipse cx="24" cy="23.5" rx="8.5" ry="5.5"/>' +
    '<ellipse cx="24" cy="17.5" rx="4.6" ry="3.8"/>' +
    '</g>' +
    '<circle cx="20" cy="31" r="3.2" fill="#fff"/><circle cx="28" cy="31" r="3.2" fill="#fff"/>' +
    '<circle cx="20.6" cy="31.4" r="1.5" fill="#111"/><circle cx="28.6" cy="31.4" r="1.5" fill="#111"/>' +
    '<path d="M20 36 q4 3.2 8 0" fill="none" stroke="#3a2410" stroke-width="1.5" stroke-linecap="round"/>';
};

function QLO_BILL() {
  return '<rect x="2" y="6" width="20" height="12" rx="2" fill="#ffd6e8" stroke="#e888b4" stroke-width="1"/>' +
    '<circle cx="12" cy="12" r="3.4" fill="none" stroke="#e888b4" stroke-width="1"/>' +
    '<text x="12" y="15.4" font-size="6.5" text-anchor="middle" font-weight="bold"' +
    ' font-family="sans-serif" fill="#c9548a">¥</text>';
}

// The corner scenes live in the selection layer, which is not displayed until a band shows and
// comes before the cursor in the document. Gradients defined inside an undisplayed subtree are
// not painted, so the corner pictures carry ids of their own instead of sharing the zen art's.
function QLO_MALLET() {
  return '<svg viewBox="0 0 48 48" xmlns="http://www.w3.org/2000/svg">' +
    '<defs>' + QLO_MALLET.gradient('qlo-wood-corner') + '</defs>' +
    '<g fill="url(#qlo-wood-corner)" stroke="#5c3a17" stroke-width="1.2">' +
    '<rect x="21.5" y="19" width="6" height="24" rx="3" transform="rotate(-32 24 31)"/>' +
    '<ellipse cx="16.5" cy="15.5" rx="9.5" ry="8.5"/>' +
    '</g>' +
    '<ellipse cx="13.5" cy="12.5" rx="3.2" ry="2.2" fill="#fff" opacity=".25"/>' +
    '</svg>';
}

QLO_MALLET.gradient = function (id) {
  return '<linearGradient id="' + id + '" x1="0" y1="0" x2="1" y2="1">' +
    '<stop offset="0" stop-color="#d0955a"/><stop offset="1" stop-color="#8a5a2b"/></linearGradient>';
};

function QLO_MUYU() {
  return '<svg viewBox="0 0 48 48" xmlns="http://www.w3.org/2000/svg">' +
    '<defs>' + QLO_MUYU.gradient('qlo-muyu-corner') + '</defs>' +
    '<ellipse cx="24" cy="31" rx="20" ry="14.5" fill="url(#qlo-muyu-corner)" stroke="#4a2612" stroke-width="1.6"/>' +
    '<path d="M9 31 q15 10 30 0" fill="none" stroke="#39200f" stroke-width="2.6" stroke-linecap="round"/>' +
    '<circle cx="15" cy="23" r="2.4" fill="#39200f"/>' +
    '<ellipse cx="19" cy="25" rx="6.5" ry="3.2" fill="#fff" opacity=".16"/>' +
    '</svg>';
}

QLO_MUYU.gradient = function (id) {
  return '<radialGradient id="' + id + '" cx="40%" cy="34%" r="72%">' +
    '<stop offset="0" stop-color="#b5673a"/><stop offset="1" stop-color="#6e3a1c"/></radialGradient>';
};

const QLO_PACKS = (function () {
  const brandArt =
    '<defs><linearGradient id="qlo-brand-cf" x1="0.12" y1="0.08" x2="0.9" y2="1">' +
    '<stop offset="0" stop-color="#FFB44C"/><stop offset="1" stop-color="#FF8A00"/></linearGradient></defs>' +
    '<g transform="scale(2)" fill="none" stroke-linejoin="round">' +
    '<g stroke="#1E140A" stroke-width="2" stroke-linecap="round">' +
    '<path d="M9 4 L9 2"/><path d="M5 5 L3.5 3.5"/><path d="M4 9 L2 9"/>' +
    '<path d="M5 13 L3.5 14.5"/><path d="M14.5 3.5 L13 5"/>' +
    '</g>' +
    // Plump arrowhead, mirror-symmetric about the diagonal: point, rear lobe, notch, rear lobe.
    '<path d="M7.345 7.345 C11.8 8.6 18.2 10.6 21.2 12.1 C22.4 12.7 22.3 13.6 21 14 ' +
    'C19 14.6 17 14.9 15.75 15.75 C14.9 17 14.6 19 14 21 C13.6 22.3 12.7 22.4 12.1 21.2 ' +
    'C10.6 18.2 8.6 11.8 7.345 7.345 Z" fill="url(#qlo-brand-cf)" stroke="#1E140A" stroke-width="2"/>' +
    '</g>';

  const orangeDefs =
    '<defs><radialGradient id="qlo-o-body" cx="38%" cy="30%" r="72%">' +
    '<stop offset="0" stop-color="#ffd489"/><stop offset=".46" stop-color="#ff9f1c"/>' +
    '<stop offset="1" stop-color="#e35a00"/></radialGradient>' +
    '<linearGradient id="qlo-o-leaf" x1="0" y1="0" x2="1" y2="1">' +
    '<stop offset="0" stop-color="#8ad85a"/><stop offset="1" stop-color="#2f9e2f"/></linearGradient></defs>';
  const orangeArt = orangeDefs +
    '<path d="M24 13 C26 5.5 33 4.5 37.5 6.5 C35.5 12.5 30 14.5 24 13.5 Z" fill="url(#qlo-o-leaf)"/>' +
    '<path d="M24 13.5 C23.4 11.2 23.5 9 24 7" fill="none" stroke="#4a7c2f" stroke-width="1.7" stroke-linecap="round"/>' +
    '<circle cx="24" cy="29.5" r="16" fill="url(#qlo-o-body)"/>' +
    '<g fill="#d24e00" opacity=".3">' +
    '<circle cx="18" cy="24" r="1"/><circle cx="28.5" cy="22.5" r="1"/><circle cx="32.5" cy="30.5" r="1"/>' +
    '<circle cx="20" cy="35" r="1"/><circle cx="27.5" cy="37" r="1"/><circle cx="14.5" cy="31" r="1"/>' +
    '</g>' +
    '<ellipse cx="18.5" cy="23.5" rx="5" ry="3.3" fill="#fff" opacity=".4"/>';
  const orangeRider =
    '<path d="M12 7 C13 4 16 3.5 18 4.5 C17 7 14.5 8 12 7.5 Z" fill="url(#qlo-o-leaf)"/>' +
    '<circle cx="12" cy="14.5" r="8" fill="url(#qlo-o-body)"/>' +
    '<ellipse cx="9.5" cy="11.5" rx="2.4" ry="1.6" fill="#fff" opacity=".4"/>';

  const gunArt =
    '<defs><linearGradient id="qlo-gun" x1="0" y1="0" x2="0" y2="1">' +
    '<stop offset="0" stop-color="#616a7a"/><stop offset="1" stop-color="#2a2e39"/></linearGradient></defs>' +
    '<g fill="url(#qlo-gun)" stroke="#171a21" stroke-width="1" stroke-linejoin="round">' +
    '<path d="M41 15 H9 v7 h6.5 l2 4 v-4 H29 l1 2 2 -2 H41 Z"/>' +
    '<path d="M36 22 l3.5 13 h-7.5 l-3.5 -13 Z"/>' +
    '</g>' +
    '<rect x="27" y="21.5" width="3" height="5.5" rx="1" fill="#171a21"/>' +
    '<circle cx="11.5" cy="18.5" r="1.1" fill="#0c0e12"/>' +
    '<rect x="19" y="17" width="20" height="1.6" rx=".8" fill="#8b93a2" opacity=".5"/>';
  const gunTarget =
    '<svg viewBox="0 0 48 48" xmlns="http://www.w3.org/2000/svg">' +
    '<circle cx="24" cy="24" r="21" fill="#fff" stroke="#c0392b" stroke-width="2.5"/>' +
    '<circle cx="24" cy="24" r="14.5" fill="#fff" stroke="#c0392b" stroke-width="2.5"/>' +
    '<circle cx="24" cy="24" r="8.5" fill="#c0392b"/>' +
    '<text x="24" y="30" font-size="13" text-anchor="middle" fill="#fff" font-weight="bold"' +
    ' font-family="sans-serif">$</text>' +
    '</svg>';

  const zenArt =
    '<svg viewBox="0 0 48 48" xmlns="http://www.w3.org/2000/svg">' +
    '<defs>' + QLO_MALLET.gradient('qlo-wood') + QLO_MUYU.gradient('qlo-muyu') + '</defs>' +
    '<g class="qlo-muyu">' +
    '<ellipse cx="20" cy="32" rx="14" ry="12" fill="url(#qlo-muyu)" stroke="#4a2612" stroke-width="1.6"/>' +
    '<path d="M9.5 33 q10.5 7 21 0" fill="none" stroke="#39200f" stroke-width="2.2" stroke-linecap="round"/>' +
    '<circle cx="14" cy="26" r="2" fill="#39200f"/>' +
    '<ellipse cx="17" cy="26.5" rx="5" ry="2.6" fill="#fff" opacity=".16"/>' +
    '</g>' +
    '<g class="qlo-mallet" fill="url(#qlo-wood)" stroke="#5c3a17" stroke-width="1.2">' +
    '<rect x="29" y="7.2" width="16.5" height="4.6" rx="2.3" transform="rotate(-14 30 9.5)"/>' +
    '<ellipse cx="28.5" cy="10" rx="5" ry="4.6"/>' +
    '</g>' +
    '</svg>';

  const plainArt =
    '<path d="M24 24 L24 41 L27.7 37.3 L30.3 43.5 L32.6 42.6 L29.9 36.6 L35 36.6 Z" fill="#fff"' +
    ' stroke="#1E140A" stroke-width="2" stroke-linejoin="round" stroke-linecap="round"/>';

  return {
    brand: {
      id: 'brand', name: '默认', emoji: '✨',
      cursor: {
        size: 48, lerp: 0.24, sway: false, halo: 'rgba(255,140,0,.42)', focus: '#ff8a00',
        hotspot: { x: 14.7, y: 14.7 }, tipMark: false,
        clickFx: { kind: 'spark', count: 8, svg: QLO_STAR() },
        svg: brandArt,
      },
      selection: {
        border: '#ef6c00', style: 'solid', bg: 'rgba(255,159,28,.10)', glow: 'rgba(255,159,28,.16)', radius: 12,
        riders: { count: 3, size: 22, bounce: true, svg: QLO_STAR() },
        corner: null,
      },
    },
    orange: {
      id: 'orange', name: '橘子', emoji: '🍊',
      cursor: {
        size: 48, lerp: 0.24, sway: true, halo: 'rgba(255,140,0,.42)', focus: '#ef6c00',
        hotspot: { x: 4, y: 4 }, tipMark: true,
        clickFx: { kind: 'squish' },
        svg: orangeArt,
      },
      selection: {
        border: '#ef6c00', style: 'solid', bg: 'rgba(255,159,28,.10)', glow: 'rgba(255,159,28,.16)', radius: 12,
        riders: { count: 3, size: 24, bounce: true, svg: orangeRider },
        corner: null,
      },
    },
    poop: {
      id: 'poop', name: '恶搞1', emoji: '💩',
      cursor: {
        size: 48, lerp: 0.26, sway: false, halo: 'rgba(120,80,30,.28)', focus: '#8a5a2b',
        hotspot: { x: 4, y: 4 }, tipMark: true,
        clickFx: { kind: 'squish' },
        companions: { count: 3, size: 20, radius: 24, speed: 3.4, lerp: 0.14, svg: QLO_FLY() },
        svg: QLO_POOP_SMALL.figure('qlo-poo'),
      },
      selection: {
        border: '#7a5220', style: 'solid', bg: 'rgba(140,100,50,.10)', glow: 'rgba(120,80,30,.16)', radius: 10,
        riders: null,
        corner: {
          size: 46,
          html: '<span class="qlo-main">' + QLO_POOP_SMALL() + '</span>' +
            '<span class="qlo-fly f1">' + QLO_FLY() + '</span>' +
            '<span class="qlo-fly f2">' + QLO_FLY() + '</span>',
        },
      },
    },
    gun: {
      id: 'gun', name: '恶搞2', emoji: '🔫',
      cursor: {
        size: 48, lerp: 0.3, sway: false, halo: null, focus: '#c0392b',
        hotspot: { x: 9, y: 18.5 }, tipMark: false,
        clickFx: { kind: 'cash', count: 9, svg: QLO_BILL() },
        svg: gunArt,
      },
      selection: {
        border: '#c0392b', style: 'solid', bg: 'rgba(192,57,43,.08)', glow: 'rgba(192,57,43,.16)', radius: 8,
        riders: null,
        corner: { size: 48, html: '<span class="qlo-pulse">' + gunTarget + '</span>' },
      },
    },
    zen: {
      id: 'zen', name: '佛系', emoji: '🧘',
      cursor: {
        size: 48, lerp: 0.28, sway: false, halo: 'rgba(120,140,120,.22)', focus: '#8a6a3a',
        hotspot: { x: 4, y: 4 }, tipMark: true,
        clickFx: { kind: 'merit', text: '功德 +1' },
        svg: zenArt,
      },
      selection: {
        border: '#6e5a3a', style: 'solid', bg: 'rgba(120,100,60,.10)', glow: 'rgba(110,90,58,.16)', radius: 12,
        riders: null,
        corner: {
          size: 52,
          html: '<span class="qlo-main">' + QLO_MUYU() + '</span>' +
            '<span class="qlo-tap">' + QLO_MALLET() + '</span>',
        },
      },
    },
    plain: {
      id: 'plain', name: '素颜', emoji: '🖱️',
      cursor: {
        size: 48, lerp: 0.5, sway: false, halo: null,
        hotspot: { x: 24, y: 24 }, tipMark: false,
        clickFx: { kind: 'none' },
        svg: plainArt,
      },
      selection: null,
    },
  };
})();

globalThis.QLO_PACKS = QLO_PACKS;
