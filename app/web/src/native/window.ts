// The shell facility of the page's own window. The native bridge checks every operation
// against the window's grants; a refused one rejects like a failed command.
import { invoke } from './bridge';

export const currentWindow = {
  show: () => invoke<null>('window:show'),
  minimize: () => invoke<null>('window:minimize'),
  toggleMaximize: () => invoke<null>('window:toggle_maximize'),
  close: () => invoke<null>('window:close'),
  startDragging: () => invoke<null>('window:start_dragging'),
  setFullscreen: (fullscreen: boolean) => invoke<null>('window:set_fullscreen', { fullscreen }),
  isMaximized: () => invoke<boolean>('window:is_maximized'),
};

const INTERACTIVE = 'button, a, input, textarea, select, [contenteditable], [data-no-drag]';

/**
 * Makes elements marked data-drag-region move the window: a primary-button press starts the
 * shell's window drag, a double click toggles maximise. Presses on buttons and fields inside a
 * drag region keep their own behaviour.
 */
export function installDragRegions(target: Document = document): void {
  const inRegion = (e: MouseEvent) => {
    const el = e.target instanceof Element ? e.target : null;
    return !!el && !!el.closest('[data-drag-region]') && !el.closest(INTERACTIVE);
  };
  target.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || e.detail > 1 || !inRegion(e)) return;
    currentWindow.startDragging().catch(() => {});
  });
  target.addEventListener('dblclick', (e) => {
    if (e.button !== 0 || !inRegion(e)) return;
    invoke('window:internal_toggle_maximize').catch(() => {});
  });
}
