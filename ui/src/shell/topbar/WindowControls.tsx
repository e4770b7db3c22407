// The window's minimise, maximise and close buttons.
import { Minus, Square, X } from 'lucide-preact';
import { appWindow } from '../../api/framework';

export function WindowControls() {
  return (
    <div class="window-controls">
      <button type="button" class="wc-btn" aria-label="Minimizar" onClick={() => void appWindow.minimize().catch(() => undefined)}>
        <Minus size={14} />
      </button>
      <button type="button" class="wc-btn" aria-label="Maximizar" onClick={() => void appWindow.toggleMaximize().catch(() => undefined)}>
        <Square size={11} />
      </button>
      <button type="button" class="wc-btn close" aria-label="Cerrar" onClick={() => void appWindow.close().catch(() => undefined)}>
        <X size={15} />
      </button>
    </div>
  );
}
