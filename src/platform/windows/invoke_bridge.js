// The page's `shell.invoke` in the Windows program. Added to every document before its own
// scripts run: each call is posted to the program as JSON text with an id of its own, and the
// program's answer, {id, ok, value} or {id, ok, error}, settles the call's promise.
(() => {
  const webview = window.chrome.webview;
  const waiting = new Map();
  let lastId = 0;

  webview.addEventListener('message', (event) => {
    const answer = event.data;
    const call = answer === null || typeof answer !== 'object' ? undefined : waiting.get(answer.id);
    if (call === undefined) return;
    waiting.delete(answer.id);
    if (answer.ok) call.resolve(answer.value);
    else call.reject(answer.error);
  });

  // Arguments that JSON cannot carry reject the call here, as on the page's other shells.
  const invoke = (name, args) =>
    new Promise((resolve, reject) => {
      const id = ++lastId;
      const message = JSON.stringify({ id, name: String(name), args: args === undefined ? {} : args });
      webview.postMessage(message);
      // Answers arrive as later events, never during postMessage.
      waiting.set(id, { resolve, reject });
    });

  Object.defineProperty(window, 'shell', { value: Object.freeze({ invoke }), enumerable: true });
})();
