import type { ReactNode } from 'react';
import { cn } from '../lib/cn';

export function Button(props: {
  children: ReactNode;
  onClick?: () => void;
  disabled?: boolean;
  primary?: boolean;
  label?: string;
  className?: string;
}) {
  return (
    <button
      type="button"
      disabled={props.disabled}
      aria-label={props.label}
      onClick={props.onClick}
      className={cn(
        'inline-flex h-8 shrink-0 items-center gap-1.5 rounded-md px-3 whitespace-nowrap disabled:opacity-40',
        props.primary ? 'bg-accent font-bold text-on-accent enabled:hover:bg-accent-hover' : 'bg-raised text-text',
        props.className,
      )}
    >
      {props.children}
    </button>
  );
}
