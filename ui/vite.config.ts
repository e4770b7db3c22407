import { defineConfig } from 'vitest/config';

export default defineConfig({
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  server: { host: '127.0.0.1', port: 5173, strictPort: true, fs: { allow: ['..'] } },
  build: {
    target: 'es2022',
    // Every file stays a file of its own: fonts and the icon too.
    assetsInlineLimit: 0,
    // The opener shim is loaded on first use, with nothing to preload.
    modulePreload: false,
    reportCompressedSize: false,
    // The opener shim is the one other script: it keeps the name pattern of the main one.
    rollupOptions: { output: { chunkFileNames: 'assets/index-[hash].js' } },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
  },
});
