// The bridge double used by the page tests must route exactly like the native router.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { createEventHub } = require('./support/bridge-double.js');

const table = require(path.join(__dirname, '..', 'support', 'routing_cases.json'));

test('bridge double follows the shared routing table', async (t) => {
  for (const c of table.cases) {
    await t.test(c.name, async () => {
      const hub = createEventHub();
      const heard = [];
      for (const l of table.page_listeners) {
        hub.addListener(l.id, l.event, l.target, () => heard.push(l.id));
      }
      let nativeText = null;
      for (const name of table.native_listeners) {
        hub.listenNative(name, (text) => { nativeText = text; });
      }
      if (c.send) {
        hub.send(c.send.to, c.send.event, c.send.payload);
      } else {
        await hub.bridgeFor(c.emit.from).emit(c.emit.event, c.emit.payload);
      }
      await new Promise((r) => setImmediate(r));
      assert.deepEqual([...heard].sort(), [...c.heard].sort());
      assert.equal(nativeText !== null, c.native_heard);
      if (c.native_payload_text !== undefined) assert.equal(nativeText, c.native_payload_text);
    });
  }
});

test('bridge double: listen resolves once recorded, invoke rejects with the error text', async () => {
  const hub = createEventHub();
  const bridge = hub.bridgeFor('overlay');
  const got = [];
  const unlisten = await bridge.listen('qlo:pack', (p) => got.push(p), { target: 'overlay' });
  hub.send('overlay-1', 'qlo:pack', 'zen');
  hub.send(null, 'qlo:pack', 'gun');
  hub.send('overlay', 'qlo:lerp', Number.NaN);
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(got, ['gun']);
  unlisten();
  hub.send(null, 'qlo:pack', 'brand');
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(got, ['gun']);

  const nan = [];
  await bridge.listen('qlo:lerp', (p) => nan.push(p), { target: 'overlay' });
  hub.send(null, 'qlo:lerp', Number.NaN);
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(nan, [null]);

  hub.command('skin_bundle', () => { throw '皮肤不存在'; });
  await assert.rejects(bridge.invoke('skin_bundle', { id: 'skin-x' }), (e) => e === '皮肤不存在');
});
