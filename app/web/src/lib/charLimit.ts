// Character limits of text fields. A field that is full takes nothing more: a typed character
// past the limit does nothing (the text and the caret stay where they were), and a pasted or
// dropped text is cut to the room that is left. Characters are code points, so an emoji counts
// as one and is never split.
import { useCallback, type Ref, type RefCallback } from 'react';

const chars = (text: string) => Array.from(text).length;

/**
 * The part of `inserted` that fits when it replaces the selection [start, end) of `value`
 * (UTF-16 offsets, as fields report them) without the text growing past `max` characters.
 */
export function fittingInsertion(value: string, start: number, end: number, inserted: string, max: number): string {
  const kept = chars(value.slice(0, start)) + chars(value.slice(end));
  const room = Math.max(0, max - kept);
  const parts = Array.from(inserted);
  return parts.length > room ? parts.slice(0, room).join('') : inserted;
}

function insertedText(e: InputEvent): string | null {
  if (e.inputType === 'insertLineBreak' || e.inputType === 'insertParagraph') return '\n';
  if (!e.inputType.startsWith('insert')) return null;
  if (typeof e.data === 'string') return e.data;
  return e.dataTransfer?.getData('text/plain') ?? null;
}

/** Attaches the limit to a field; returns the detach function. */
export function limitField(field: HTMLInputElement | HTMLTextAreaElement, max: number): () => void {
  const onBeforeInput = (event: Event) => {
    const e = event as InputEvent;
    // Text being composed cannot be refused here; the field's change handler cuts it instead.
    if (!e.cancelable || e.isComposing) return;
    const inserted = insertedText(e);
    if (inserted === null) return;
    const start = field.selectionStart ?? field.value.length;
    const end = field.selectionEnd ?? start;
    const fits = fittingInsertion(field.value, start, end, inserted, max);
    if (fits === inserted) return;
    e.preventDefault();
    // Part of a paste or drop: insert what fits as the user's own edit (it stays undoable).
    if (fits !== '') document.execCommand('insertText', false, fits);
  };
  field.addEventListener('beforeinput', onBeforeInput);
  return () => field.removeEventListener('beforeinput', onBeforeInput);
}

/** A ref for a field that holds at most `max` characters, passing the element on to `also`. */
export function useCharLimit<E extends HTMLInputElement | HTMLTextAreaElement>(
  max: number,
  also?: Ref<E>,
): RefCallback<E> {
  return useCallback(
    (field: E | null) => {
      setRef(also, field);
      const detach = field ? limitField(field, max) : undefined;
      return () => {
        detach?.();
        setRef(also, null);
      };
    },
    [max, also],
  );
}

function setRef<E>(ref: Ref<E> | undefined, value: E | null) {
  if (typeof ref === 'function') ref(value);
  else if (ref) (ref as { current: E | null }).current = value;
}
