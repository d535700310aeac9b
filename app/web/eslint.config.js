// Lint rules for the pages: TypeScript's recommended set and the rules of React hooks.
import js from '@eslint/js';
import globals from 'globals';
import reactHooks from 'eslint-plugin-react-hooks';
import tseslint from 'typescript-eslint';

export default tseslint.config(
  { ignores: ['dist/', 'node_modules/'] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ['**/*.{ts,tsx}'],
    languageOptions: { globals: { ...globals.browser } },
    plugins: { 'react-hooks': reactHooks },
    rules: { ...reactHooks.configs.recommended.rules },
  },
  {
    files: ['**/*.{js,mjs,cjs}', 'tools/**'],
    languageOptions: { globals: { ...globals.node } },
  },
  {
    // Page tests run in Node and hand functions to the browser to evaluate.
    files: ['tests/pages/**'],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
);
