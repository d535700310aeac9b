// Page-wide guards that make a page behave like an application window, not a web document:
// no browser context menu outside fields, no reload/find/print/zoom keys, no dragging of images
// or links, and no dropping of files.

const BLOCKED_PLAIN = new Set(['f5', 'f3', 'f7']);
const BLOCKED_CTRL = new Set(['r', 'p', 'f', 'g', 's', 'u', 'j', 'h', '+', '-', '=', '0']);
const BLOCKED_CTRL_SHIFT = new Set(['i', 'c', 'r']);

function isEditable(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  if (target.closest("textarea, [contenteditable]:not([contenteditable='false'])")) return true;
  const input = target.closest('input');
  if (!input) return false;
  const nonText = ['button', 'checkbox', 'radio', 'range', 'color', 'file', 'submit', 'reset', 'image'];
  return !nonText.includes((input as HTMLInputElement).type);
}

/** Whether a key press is one of the browser's own shortcuts that pages suppress. */
export function isBlockedKey(e: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'shiftKey'>): boolean {
  const key = e.key.toLowerCase();
  const ctrl = e.ctrlKey || e.metaKey;
  if (BLOCKED_PLAIN.has(key)) return true;
  if (!ctrl) return false;
  if (e.shiftKey && BLOCKED_CTRL_SHIFT.has(key)) return true;
  // Ctrl+Shift+"=" arrives as "+": both are zoom keys.
  return BLOCKED_CTRL.has(key);
}

let installed = false;

export function installPageGuards(win: Window = window): void {
  if (installed) return;
  installed = true;
  win.addEventListener('contextmenu', (e) => {
    if (!isEditable(e.target)) e.preventDefault();
  });
  win.addEventListener(
    'keydown',
    (e) => {
      if (isBlockedKey(e)) {
        e.preventDefault();
        e.stopPropagation();
      }
    },
    { capture: true },
  );
  win.addEventListener(
    'wheel',
    (e) => {
      if (e.ctrlKey) e.preventDefault();
    },
    { passive: false },
  );
  win.addEventListener('dragstart', (e) => {
    const el = e.target instanceof Element ? e.target : null;
    if (el && el.closest('img, a, svg')) e.preventDefault();
  });
  win.addEventListener('dragover', (e) => e.preventDefault());
  win.addEventListener('drop', (e) => e.preventDefault());
}
