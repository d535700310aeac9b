// Page texts that name a facility of another platform and read differently on this one. They
// come from the program's one platform text table (app/src/platform/texts/platform_texts.json),
// from which the native side builds its own table too; texts.ts keeps the original wording.
import table from '../../../src/platform/texts/platform_texts.json';

/** A tree of texts as texts.ts holds them: groups of groups, strings at the leaves. */
export type TextTree = { readonly [key: string]: string | TextTree };

/** The platform's texts by their dotted page key ("errors.no_mic"). */
export const platformPageTexts: Readonly<Record<string, string>> = Object.fromEntries(
  Object.entries(table.pages).map(([key, entry]) => [key, entry.text]),
);

/** The text at a dotted key of a tree, or undefined when the tree holds no text there. */
export function textAt(texts: TextTree, key: string): string | undefined {
  let node: string | TextTree | undefined = texts;
  for (const part of key.split('.')) {
    if (typeof node !== 'object' || !Object.hasOwn(node, part)) return undefined;
    node = node[part];
  }
  return typeof node === 'string' ? node : undefined;
}

/**
 * A copy of the texts with each replacement put at its key. Only existing texts are replaced:
 * a key the tree does not hold as a text adds nothing and changes nothing.
 */
export function withPlatformTexts<T extends TextTree>(
  texts: T,
  replacements: Readonly<Record<string, string>> = platformPageTexts,
): T {
  const copy = structuredClone(texts) as Record<string, unknown>;
  for (const [key, text] of Object.entries(replacements)) {
    if (textAt(texts, key) === undefined) continue;
    const path = key.split('.');
    let node = copy;
    for (const part of path.slice(0, -1)) node = node[part] as Record<string, unknown>;
    node[path[path.length - 1]] = text;
  }
  return copy as T;
}
