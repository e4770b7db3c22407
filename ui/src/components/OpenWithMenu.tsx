// The open-with entries of a context menu: the external tools, the default star, removal and
// adding a program.
import type { JSX } from 'preact';
import { useEffect } from 'preact/hooks';
import { AppWindow, Plus, Star, X } from 'lucide-preact';
import { t } from '../i18n';
import { externalToolsStore, systemFileManager } from '../stores/externalTools';
import { MenuItem, MenuLabel } from './ContextMenu';

export function OpenWithMenu(props: { path: string; onDone: () => void }) {
  const tools = externalToolsStore.s.tools.value;
  const defaultPath = externalToolsStore.s.defaultToolPath.value;
  useEffect(() => {
    if (externalToolsStore.s.tools.peek().length === 0) void externalToolsStore.reload();
  }, []);
  const openWith = (tool: { path: string; id: string }) => {
    props.onDone();
    void externalToolsStore.openWith(tool, props.path);
  };
  const addTool = () => {
    props.onDone();
    void externalToolsStore.chooseAndAddTool();
  };
  return (
    <>
      <MenuLabel text={t('content.tools.openWith')} />
      {tools.map((tool) => {
        const isDefault = tool.path === defaultPath;
        const fileManager = systemFileManager(tool.id);
        return (
          <div class="ctx-row" key={tool.path}>
            <MenuItem
              indent
              label={tool.name}
              icon={tool.icon ? <img src={tool.icon} width={15} height={15} alt="" /> : <AppWindow size={15} />}
              onSelect={() => openWith(tool)}
            />
            {!fileManager && (
              <button
                type="button"
                class={isDefault ? 'ctx-star on' : 'ctx-star'}
                title={t(isDefault ? 'content.tools.isDefault' : 'content.tools.setDefault')}
                onClick={(e: JSX.TargetedMouseEvent<HTMLButtonElement>) => {
                  e.stopPropagation();
                  externalToolsStore.setDefaultTool(isDefault ? null : tool.path);
                }}
              >
                <Star size={13} fill={isDefault ? 'currentColor' : 'none'} />
              </button>
            )}
            <button
              type="button"
              class="ctx-remove"
              title={t('content.tools.remove')}
              onClick={(e: JSX.TargetedMouseEvent<HTMLButtonElement>) => {
                e.stopPropagation();
                void externalToolsStore.removeTool(tool.path);
              }}
            >
              <X size={13} />
            </button>
          </div>
        );
      })}
      {tools.length === 0 && <MenuLabel text={t('content.tools.none')} />}
      <MenuItem indent label={t('content.tools.add')} icon={<Plus size={15} />} onSelect={() => void addTool()} />
    </>
  );
}
