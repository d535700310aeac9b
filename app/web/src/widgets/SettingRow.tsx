import type { LucideIcon } from 'lucide-react';
import type { ReactNode } from 'react';
import { cn } from '../lib/cn';

export function SettingRow(props: {
  icon: LucideIcon;
  title: string;
  sub?: ReactNode;
  controls?: ReactNode;
  join?: boolean;
}) {
  const Icon = props.icon;
  return (
    <div
      className={cn(
        'flex min-h-16 items-center gap-3 bg-card px-4 py-2',
        props.join ? 'rounded-b-md border-t border-card-line' : 'rounded-md',
      )}
    >
      <span className="flex w-[22px] shrink-0 justify-center text-muted">
        <Icon size={18} strokeWidth={1.75} />
      </span>
      <div className="min-w-0 flex-1">
        <div>{props.title}</div>
        {props.sub && <div className="text-[12px] text-faint">{props.sub}</div>}
      </div>
      <div className="flex shrink-0 items-center gap-2.5">{props.controls}</div>
    </div>
  );
}
