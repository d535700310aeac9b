import { AlertCircle, AlertTriangle, Info } from 'lucide-react';
import { toastStore } from '../lib/stores';

export function Toasts() {
  const toasts = toastStore((s) => s.toasts);
  return (
    <div
      role="status"
      aria-live="polite"
      className="pointer-events-none fixed right-4 bottom-4 z-50 flex w-[360px] flex-col gap-2"
    >
      {toasts.map((toast) => (
        <div
          key={toast.id}
          data-tone={toast.tone}
          className="selectable pointer-events-auto flex items-start gap-2.5 rounded-lg bg-raised px-3.5 py-3 break-words shadow-2xl"
        >
          {toast.tone === 'danger' ? (
            <AlertCircle size={16} className="mt-0.5 shrink-0 text-danger" />
          ) : toast.tone === 'warn' ? (
            <AlertTriangle size={16} className="mt-0.5 shrink-0 text-note" />
          ) : (
            <Info size={16} className="mt-0.5 shrink-0 text-yellow-line" />
          )}
          <p className="min-w-0">{toast.text}</p>
        </div>
      ))}
    </div>
  );
}
