import { describe, expect, it } from 'vitest';
import { fontFamilies, installedFamilies, leaveOutMissingFonts, type MeasureText } from '../../src/lib/fonts';

// A system as the web view sees it: the width of the sample in each face it has; a font list is
// drawn in its first face the system has (generic families always resolve).
const GENERICS: Record<string, number> = { monospace: 600, serif: 500, 'sans-serif': 520, 'system-ui': 510 };
function system(faces: Record<string, number>): MeasureText {
  return (font) => {
    const list = font.replace(/^\d+px /, '');
    for (const family of fontFamilies(list)) {
      const width = faces[family] ?? GENERICS[family.toLowerCase()];
      if (width !== undefined) return width;
    }
    throw new Error(`no face for ${font}`);
  };
}

const PAGE_LIST = "'Segoe UI Variable Text', 'Segoe UI', sans-serif";

describe('font list of the pages', () => {
  it.each([
    ['neither preferred face', {}, 'sans-serif'],
    ['only the second face', { 'Segoe UI': 530 }, '"Segoe UI", sans-serif'],
    [
      'both faces',
      { 'Segoe UI Variable Text': 540, 'Segoe UI': 530 },
      '"Segoe UI Variable Text", "Segoe UI", sans-serif',
    ],
    // A face exactly as wide as one generic family is still found through the other.
    ['a face as wide as monospace', { 'Segoe UI': 600 }, '"Segoe UI", sans-serif'],
    ['a face as wide as serif', { 'Segoe UI Variable Text': 500 }, '"Segoe UI Variable Text", sans-serif'],
  ])('%s', (_name, faces, expected) => {
    expect(installedFamilies(PAGE_LIST, system(faces))).toBe(expected);
  });

  it('keeps generic families whatever their case, and quotes names with quotes in them', () => {
    const measure = system({ 'My "Quoted" Face': 700 });
    expect(installedFamilies('"My \\"Quoted\\" Face", Gone, System-UI, SANS-SERIF', measure)).toBe(
      '"My \\"Quoted\\" Face", System-UI, SANS-SERIF',
    );
  });

  it('leaves the page as it is when it cannot measure', () => {
    document.documentElement.style.setProperty('--font-sans', PAGE_LIST);
    const getContext = HTMLCanvasElement.prototype.getContext;
    HTMLCanvasElement.prototype.getContext = (() => null) as never;
    try {
      leaveOutMissingFonts();
    } finally {
      HTMLCanvasElement.prototype.getContext = getContext;
    }
    expect(document.documentElement.style.getPropertyValue('--font-sans')).toBe(PAGE_LIST);
  });
});
