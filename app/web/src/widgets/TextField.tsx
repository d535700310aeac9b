import type { KeyboardEvent } from 'react';

/** A single-line field: onChange on every keystroke, onCommit on Enter and on leaving it. */
export function TextField(props: {
  value: string;
  onChange: (value: string) => void;
  onCommit?: (value: string) => void;
  onKeyDown?: (e: KeyboardEvent<HTMLInputElement>) => void;
  label: string;
  placeholder?: string;
  password?: boolean;
  width?: number;
  maxChars?: number;
}) {
  return (
    <input
      type={props.password ? 'password' : 'text'}
      aria-label={props.label}
      placeholder={props.placeholder}
      value={props.value}
      spellCheck={false}
      autoComplete="off"
      style={{ width: props.width ?? 240 }}
      onChange={(e) => props.onChange(e.target.value)}
      onBlur={(e) => props.onCommit?.(e.target.value)}
      onKeyDown={(e) => {
        props.onKeyDown?.(e);
        if (e.key === 'Enter' && !e.defaultPrevented) props.onCommit?.(e.currentTarget.value);
      }}
      className="h-8 rounded-md bg-raised px-3 text-text placeholder:text-faint"
    />
  );
}
