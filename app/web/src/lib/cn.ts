import { clsx, type ClassValue } from 'clsx';
import { twMerge } from 'tailwind-merge';

/** Joins class names, letting later Tailwind classes override earlier ones. */
export function cn(...parts: ClassValue[]): string {
  return twMerge(clsx(parts));
}

/**
 * Joins class names of which none overrides another. The main window's frame uses it: the
 * override rules of `cn` are built on its first call, which costs the first drawing time.
 */
export const join = clsx;
