// Texts of the speech model rows (the Settings page's Speech tab and the setup wizard).
export const modelTexts = {
  turbo: { name: 'Turbo', description: 'Best accuracy. Fast with a graphics card, slow without one.' },
  small: { name: 'Small', description: 'More accurate than Base, slower without a graphics card.' },
  base: { name: 'Base', description: 'Fastest. The best choice on PCs without a graphics card.' },
};
export const modelListTexts = {
  recommended: 'Recommended for this PC',
  size: '{{size}} MB',
  downloaded: 'Downloaded',
  delete: 'Delete {{name}}',
  download: 'Download',
  progress: '{{done}} of {{total}} MB',
  cancel: 'Cancel',
};
