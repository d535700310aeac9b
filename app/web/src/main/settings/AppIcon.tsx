/** The program's icon as vector art: a rounded square with a microphone and sound waves. */
export function AppIcon({ size }: { size: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 64 64" aria-hidden="true">
      <rect width="64" height="64" rx="14" fill="var(--color-accent, #f2c94c)" />
      <rect x="25" y="12" width="14" height="26" rx="7" fill="var(--color-on-accent, #151618)" />
      <path
        d="M18 30a14 14 0 0 0 28 0M32 44v8M24 52h16"
        stroke="var(--color-on-accent, #151618)"
        strokeWidth="4"
        strokeLinecap="round"
        fill="none"
      />
    </svg>
  );
}
