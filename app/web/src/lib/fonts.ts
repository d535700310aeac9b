// The pages' font list names faces first that most Linux systems do not have. The web view looks
// a missing face up again for every size and weight a page uses, which on a page's first drawing
// costs tens of milliseconds; a face the system lacks is skipped anyway, so leaving it out of the
// list changes nothing on screen.

const GENERIC = new Set([
  'serif',
  'sans-serif',
  'monospace',
  'cursive',
  'fantasy',
  'system-ui',
  'ui-serif',
  'ui-sans-serif',
  'ui-monospace',
  'ui-rounded',
  'math',
  'emoji',
  'fangsong',
]);

/** The families of a CSS font-family list (names without commas), unquoted, in order. */
export function fontFamilies(list: string): string[] {
  return list
    .split(',')
    .map((f) => {
      const name = f.trim();
      const quoted = /^(['"])(.*)\1$/.exec(name);
      return quoted ? quoted[2].replace(/\\(.)/g, '$1') : name;
    })
    .filter((f) => f !== '');
}

const isGeneric = (family: string) => GENERIC.has(family.toLowerCase());
const quote = (family: string) => JSON.stringify(family);

/** Measures a sample text in a CSS font (size and family list). */
export type MeasureText = (font: string) => number;

/**
 * Whether the system has any of the faces: text set in them, with a generic family behind, is as
 * wide as in the generic family alone only when all are missing (tried with two generics whose
 * widths differ, so that a face as wide as one of them is still found).
 */
function hasAnyFace(families: string[], measure: MeasureText): boolean {
  const named = families.map(quote).join(', ');
  return ['monospace', 'serif'].some((generic) => measure(`40px ${named}, ${generic}`) !== measure(`40px ${generic}`));
}

/** The list without the named faces the system does not have; generic families always stay. */
export function installedFamilies(list: string, measure: MeasureText): string {
  const families = fontFamilies(list);
  const named = families.filter((f) => !isGeneric(f));
  // Each look costs a font lookup: where the system has none of the faces (the usual case here),
  // one look at them all settles it.
  const none = named.length > 1 && !hasAnyFace(named, measure);
  return families
    .filter((f) => isGeneric(f) || (!none && hasAnyFace([f], measure)))
    .map((f) => (isGeneric(f) ? f : quote(f)))
    .join(', ');
}

const SAMPLE = 'mmmmmmmmmmlli10WQ@';

/**
 * Sets the page's sans-serif list (the --font-sans token) to the faces the system has, before
 * anything is drawn. Leaves the list as it is when it cannot measure, or when every face is there.
 */
export function leaveOutMissingFonts(doc: Document = document): void {
  const root = doc.documentElement;
  const list = getComputedStyle(root).getPropertyValue('--font-sans').trim();
  if (!list) return;
  const context = doc.createElement('canvas').getContext('2d');
  if (!context) return;
  const measure: MeasureText = (font) => {
    context.font = font;
    return context.measureText(SAMPLE).width;
  };
  const kept = installedFamilies(list, measure);
  if (kept !== '' && fontFamilies(kept).length < fontFamilies(list).length) root.style.setProperty('--font-sans', kept);
}
