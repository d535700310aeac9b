import { resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import tailwindcss from '@tailwindcss/vite';
import { defineConfig } from 'vite';

const root = fileURLToPath(new URL('.', import.meta.url));

// Three pages, one shared bridge chunk. The CMake build passes OV_WEB_OUT_DIR so every build
// tree gets its own output folder; a plain `npm run build` writes dist/.
export default defineConfig({
  root,
  base: '/',
  plugins: [tailwindcss()],
  oxc: { jsx: { runtime: 'automatic', importSource: 'react' } },
  build: {
    outDir: process.env.OV_WEB_OUT_DIR ?? resolve(root, 'dist'),
    emptyOutDir: true,
    // The pages run only in the program's own web view, which has module preloading built in:
    // no polyfill script is needed.
    modulePreload: { polyfill: false },
    // Keep every asset a file of its own: the content policy allows no data: scripts.
    assetsInlineLimit: 0,
    rollupOptions: {
      input: {
        main: resolve(root, 'index.html'),
        setup: resolve(root, 'setup.html'),
        pill: resolve(root, 'pill.html'),
      },
      // Libraries' "use client" markers mean nothing here.
      onwarn(warning, warn) {
        if (warning.code !== 'MODULE_LEVEL_DIRECTIVE') warn(warning);
      },
      output: {
        // The bridge with the page libraries in one chunk every page loads, the widgets shared
        // by the main and setup pages in another.
        codeSplitting: {
          groups: [
            // (The platform text table, src/platform/texts/ of the native tree, goes with the bridge.)
            {
              name: 'native',
              test: /node_modules[\\/]|src[\\/](native|lib|styles|platform[\\/]texts)[\\/]|rolldown[\\/]runtime/,
            },
            { name: 'usage', test: /src[\\/]widgets[\\/]/ },
          ],
        },
      },
    },
  },
});
