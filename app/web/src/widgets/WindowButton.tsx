import type { ReactNode } from 'react';
import { join } from '../lib/cn';

export function WindowButton(props: {
  id?: string;
  label: string;
  onClick: () => void;
  danger?: boolean;
  hot?: boolean;
  children: ReactNode;
}) {
  return (
    <button
      id={props.id}
      type="button"
      aria-label={props.label}
      title={props.label}
      onClick={props.onClick}
      className={join(
        'flex h-full w-[46px] items-center justify-center text-winctl focus-visible:-outline-offset-2',
        props.danger ? 'hover:bg-close-hover hover:text-on-close-hover' : 'hover:bg-raised',
        props.hot && 'bg-raised',
      )}
    >
      {props.children}
    </button>
  );
}
