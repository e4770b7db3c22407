// Remote addresses and the web pages of the hosting services: which service a remote is on,
// and the addresses of a pull-request creation and of a commit there.

// The services' hosts: their public web hosts, Azure DevOps' two SSH hosts and the suffix of
// its legacy per-organisation web hosts.
export const hostingHosts = {
  github: 'github.com',
  gitlab: 'gitlab.com',
  bitbucket: 'bitbucket.org',
  azure: 'dev.azure.com',
  azureSsh: ['ssh.dev.azure.com', 'vs-ssh.visualstudio.com'],
  azureLegacySuffix: '.visualstudio.com',
};

export type HostingService = 'GitHub' | 'GitLab' | 'Bitbucket' | 'Azure DevOps';

export interface ParsedRemote {
  host: string;
  repository: string;
}

function hostAndPath(text: string): { host: string; path: string } | null {
  const colon = text.indexOf(':');
  if (!text.includes('://') && colon > 0) {
    const at = text.lastIndexOf('@', colon);
    if (at < 0) return null;
    return { host: text.slice(at + 1, colon).toLowerCase(), path: text.slice(colon + 1) };
  }
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  if (!url.hostname) return null;
  return { host: url.hostname.toLowerCase(), path: url.pathname.replace(/^\/+|\/+$/g, '') };
}

export function parseRemoteUrl(url: string): ParsedRemote | null {
  const text = url.trim();
  if (text === '') return null;
  const found = hostAndPath(text);
  if (!found || !found.host || !found.path) return null;
  let { host, path } = found;
  if (path.endsWith('.git')) path = path.slice(0, -4);
  if (path === '') return null;
  if (hostingHosts.azureSsh.includes(host)) {
    const parts = path.split('/');
    if (parts.length !== 4 || parts[0] !== 'v3' || parts.slice(1).some((p) => p === '')) return null;
    return { host: hostingHosts.azure, repository: `${parts[1]}/${parts[2]}/_git/${parts[3]}` };
  }
  const suffix = hostingHosts.azureLegacySuffix;
  if (host.endsWith(suffix) && host.length > suffix.length) {
    const organisation = host.slice(0, -suffix.length);
    return { host: hostingHosts.azure, repository: `${organisation}/${path.replace(/^defaultcollection\//i, '')}` };
  }
  return { host, repository: path };
}

const services: [string, HostingService][] = [
  [hostingHosts.github, 'GitHub'],
  [hostingHosts.gitlab, 'GitLab'],
  [hostingHosts.bitbucket, 'Bitbucket'],
  [hostingHosts.azure, 'Azure DevOps'],
];

const serviceOf = (host: string) => services.find(([h]) => h === host)?.[1] ?? null;

export function hostingServiceName(url: string): HostingService | null {
  const parsed = parseRemoteUrl(url);
  return parsed ? serviceOf(parsed.host) : null;
}

const query = (items: [string, string | null | undefined][]) =>
  items
    .filter(([, v]) => v !== null && v !== undefined)
    .map(([k, v]) => `${k}=${encodeURIComponent(v as string)}`)
    .join('&');

export function pullRequestUrl(url: string, branch: string, target?: string | null): string | null {
  if (branch === '') return null;
  const parsed = parseRemoteUrl(url);
  if (!parsed) return null;
  const base = `https://${parsed.host}/${parsed.repository}`;
  const enc = encodeURIComponent;
  const service = serviceOf(parsed.host);
  switch (service) {
    case 'GitHub':
      return target ? `${base}/compare/${enc(target)}...${enc(branch)}?expand=1` : `${base}/compare/${enc(branch)}?expand=1`;
    case 'GitLab':
      return `${base}/-/merge_requests/new?${query([
        ['merge_request%5Bsource_branch%5D', branch],
        ['merge_request%5Btarget_branch%5D', target],
      ])}`;
    case 'Bitbucket':
      return `${base}/pull-requests/new?${query([
        ['source', branch],
        ['dest', target],
      ])}`;
    case 'Azure DevOps':
      return `${base}/pullrequestcreate?${query([
        ['sourceRef', branch],
        ['targetRef', target],
      ])}`;
    case null:
      return null;
    default: {
      const never: never = service;
      return never;
    }
  }
}

export function commitUrl(url: string, oid: string): string | null {
  if (oid === '') return null;
  const parsed = parseRemoteUrl(url);
  if (!parsed) return null;
  const base = `https://${parsed.host}/${parsed.repository}`;
  const service = serviceOf(parsed.host);
  switch (service) {
    case 'GitHub':
    case 'Azure DevOps':
      return `${base}/commit/${oid}`;
    case 'GitLab':
      return `${base}/-/commit/${oid}`;
    case 'Bitbucket':
      return `${base}/commits/${oid}`;
    case null:
      return null;
    default: {
      const never: never = service;
      return never;
    }
  }
}
