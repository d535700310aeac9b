import '../styles/app.css';
import './setup.css';
import { createRoot } from 'react-dom/client';
import { afterFrames } from '../lib/frames';
import { leaveOutMissingFonts } from '../lib/fonts';
import { installPageGuards } from '../native/guards';
import { currentWindow, installDragRegions } from '../native/window';
import { markWindowShown } from '../widgets/AnimatedWordmark';
import { SetupApp } from './SetupApp';

installPageGuards();
leaveOutMissingFonts();
installDragRegions();
createRoot(document.getElementById('root')!).render(<SetupApp />);
// The wordmark's intro starts once the window is on screen (or could not be shown).
afterFrames(2).then(() =>
  currentWindow
    .show()
    .catch(() => {})
    .finally(markWindowShown),
);
