// Loads the plain page scripts into a fresh context without a document, as a page would in order.
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const PAGES = path.join(__dirname, '..', '..', '..', 'pages');

function loadScripts(...names) {
  const ctx = vm.createContext({});
  for (const n of names) {
    vm.runInContext(fs.readFileSync(path.join(PAGES, n), 'utf8'), ctx, { filename: n });
  }
  return ctx;
}

module.exports = { loadScripts, PAGES };
