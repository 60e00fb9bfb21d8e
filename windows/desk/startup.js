// Run ahead of the page's own script: requests of the page as promises, matched to their
// answers by number. An empty answer means the service is not running.
(() => {
  let last = 0;
  const waiting = new Map();
  window.qxAsk = (text) => new Promise((resolve, reject) => {
    last += 1;
    waiting.set(last, { resolve, reject });
    window.qxSend(last, text);
  });
  window.qxDone = (id, answer) => {
    const entry = waiting.get(id);
    if (!entry) return;
    waiting.delete(id);
    if (answer === '') entry.reject(new Error('no service'));
    else entry.resolve(answer);
  };
})();
