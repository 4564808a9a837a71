import type { ReactNode } from "react";
import {
  ArrowRightIcon,
  CheckCircleIcon,
  GithubLogoIcon,
  LockIcon,
  SignOutIcon,
  UserCircleIcon,
  WarningCircleIcon,
} from "./icons";
import { CopyButton } from "./CopyButton";
import type { ViewProps } from "./view";

function SignedIn({ login }: { login: string | null }) {
  return (
    <div className="identity-row">
      <div className="avatar">
        <UserCircleIcon size={22} weight="duotone" />
      </div>
      <div className="identity-copy">
        <strong className="identity-login">@{login ?? ""}</strong>
        <span className="identity-note">
          <LockIcon size={10} />
          Token in system keyring
        </span>
      </div>
      <span className="verified">
        <CheckCircleIcon size={11} weight="fill" />
        Verified
      </span>
    </div>
  );
}

/** A line of the device code box: a text and its copy button. */
function CopyableText({
  text,
  title,
  label,
  copied,
  onCopy,
}: {
  text: ReactNode;
  title: string;
  label: string;
  copied: boolean;
  onCopy: () => Promise<void>;
}) {
  return (
    <div className="device-code-row">
      {text}
      <CopyButton
        className="icon-button copy-code"
        title={title}
        label={label}
        copied={copied}
        iconSize={12}
        iconWeight="bold"
        onCopy={onCopy}
      />
    </div>
  );
}

export function IdentityPanel({ state, actions }: ViewProps) {
  const { bridgeState, deviceFlow, browserFailure, signingIn, codeCopied, addressCopied } = state;
  let body;
  if (bridgeState.authenticated) {
    body = <SignedIn login={bridgeState.config.github_login} />;
  } else if (deviceFlow) {
    body = (
      <div className="device-flow">
        <div className="wait-bar" aria-hidden="true" />
        <p className="device-flow-lead">Enter this code in your browser</p>
        <CopyableText
          text={<span className="device-code">{deviceFlow.user_code}</span>}
          title="Copy code"
          label="Copy verification code"
          copied={codeCopied}
          onCopy={actions.copyUserCode}
        />
        {browserFailure !== null && (
          <div className="device-flow-address">
            <p className="device-flow-lead">Open this address in any browser</p>
            <CopyableText
              text={<code className="device-address">{deviceFlow.verification_uri}</code>}
              title="Copy address"
              label="Copy verification address"
              copied={addressCopied}
              onCopy={actions.copyVerificationAddress}
            />
            <p className="device-flow-failure" role="alert">
              <WarningCircleIcon size={12} weight="fill" />
              {browserFailure}
            </p>
          </div>
        )}
        <p className="device-flow-wait">Waiting for GitHub OAuth authorization...</p>
      </div>
    );
  } else {
    body = (
      <button
        type="button"
        className="secondary-button"
        disabled={signingIn}
        onClick={() => void actions.signIn()}
      >
        {signingIn ? (
          <>
            <span className="btn-spinner" aria-hidden="true" />
            Opening browser...
          </>
        ) : (
          <>
            <GithubLogoIcon size={16} weight="fill" />
            Sign in with GitHub
            <ArrowRightIcon size={13} className="button-trailing-icon" />
          </>
        )}
      </button>
    );
  }
  return (
    <section className="panel identity-panel" aria-labelledby="identity-heading">
      <div className="panel-heading">
        <div className="heading-with-icon">
          <div className="panel-icon violet">
            <GithubLogoIcon size={16} weight="fill" />
          </div>
          <div>
            <span className="section-label">GitHub</span>
            <h2 id="identity-heading">Identity</h2>
          </div>
        </div>
        {bridgeState.authenticated && (
          <button type="button" className="text-button" onClick={() => void actions.signOut()}>
            <SignOutIcon size={13} />
            Sign out
          </button>
        )}
      </div>
      {body}
    </section>
  );
}
