// The status panel: one line per start-up check. Each line carries its
// outcome in data attributes, which the browser test reads.

export function createStatus(list, checks) {
  for (const [check, label] of checks) {
    const term = document.createElement("dt");
    term.textContent = label;
    const value = document.createElement("dd");
    value.dataset.check = check;
    value.textContent = "checking…";
    list.append(term, value);
  }
  return {
    report(check, text, ok, details = {}) {
      const value = list.querySelector(`dd[data-check="${check}"]`);
      value.textContent = text;
      value.className = ok ? "ok" : "failed";
      value.dataset.ok = String(ok);
      Object.assign(value.dataset, details);
    },
  };
}
