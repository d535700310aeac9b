// Writing text to the clipboard from a page. The web view's asynchronous clipboard may be refused
// (no secure context on the program's own scheme, or no permission); the editing command on a
// hidden text area is the fallback that web views allow during a click.

export async function copyText(text: string): Promise<void> {
  if (navigator.clipboard?.writeText) {
    try {
      await navigator.clipboard.writeText(text);
      return;
    } catch {
      // fall through to the editing command
    }
  }
  const focused = document.activeElement as HTMLElement | null;
  const area = document.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.style.position = 'fixed';
  area.style.top = '0';
  area.style.left = '0';
  area.style.opacity = '0';
  document.body.appendChild(area);
  area.select();
  let done = false;
  try {
    done = document.execCommand('copy');
  } finally {
    area.remove();
    focused?.focus?.();
  }
  if (!done) throw new Error('the clipboard refused the text');
}
