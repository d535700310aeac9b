// Rules of the Cleanup tab that need no page: the address as stored, the model choices.

/** Trimmed, without trailing "/"; null when nothing is left or nothing changed. */
export function addressToSave(typed: string, stored: string | null | undefined): string | null {
  const cleaned = typed.trim().replace(/\/+$/u, '');
  if (cleaned === '' || cleaned === (stored ?? '')) return null;
  return cleaned;
}

/** "Choose a model" while none is stored, the listed names, and the stored model when unlisted. */
export function modelOptions(listed: string[], stored: string | null | undefined, choose: string) {
  const options = stored ? [] : [{ value: '', label: choose }];
  for (const name of listed) options.push({ value: name, label: name });
  if (stored && !listed.includes(stored)) options.push({ value: stored, label: stored });
  return options;
}
