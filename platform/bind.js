// Makes each bound function of the program a global function of the page that answers a
// promise. Calls travel as JSON text on the view's message channel, which the browser backend
// names in place of the mark below; the program answers each through the return function with
// the call's number and the result as JSON.
(() => {
  let last = 0;
  const waiting = new Map();
  const channel = CHANNEL;
  Object.defineProperty(window, '__corvaneReturn', {
    value: (call, result) => {
      const resolve = waiting.get(call);
      if (!resolve) return;
      waiting.delete(call);
      resolve(JSON.parse(result));
    },
  });
  for (const name of NAMES) {
    Object.defineProperty(window, name, {
      value: (...args) => new Promise((resolve) => {
        last += 1;
        waiting.set(last, resolve);
        channel.postMessage(JSON.stringify({ call: last, name, args }));
      }),
    });
  }
})();
